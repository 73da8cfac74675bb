// A button's pictures as a person sees them: the image at its own size in the
// centre unless the button scales it to fit (an end card's button picture
// larger than the button), the background stretched over the button unless it
// keeps its aspect (a pop-up's button).
#include "platform/view_button.hpp"
#include "platform/view_snapshot.hpp"
#include "support/files.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

using namespace velquor::platform;

namespace {

// A wide picture, 80 x 20: blue.
std::shared_ptr<Image> widePicture() {
    static vqtest::TempDir dir("vqbuttonpicture");
    const std::string path = (dir.path() / "wide.png").string();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 80, 20);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    return Image::fromFile(path);
}

// Rows and columns of the button's 40 x 40 frame that show the picture.
std::pair<int, int> inked(const Snapshot& s) {
    int columns = 0, rows = 0;
    for (int x = 0; x < 40; ++x) columns += s.pixel(x, 20).a > 0;
    for (int y = 0; y < 40; ++y) rows += s.pixel(20, y).a > 0;
    return {columns, rows};
}

}  // namespace

TEST(ButtonPicture, ContentModesOfImageAndBackground) {
    const vqtest::MainThread mainThread;
    struct Case {
        const char* name;
        bool background;
        ContentMode mode;
        std::pair<int, int> inked;  // columns, rows
    } cases[] = {
        {"image, default: own size, cut by nothing", false, ContentMode::center, {40, 20}},
        {"image, aspect fit", false, ContentMode::aspectFit, {40, 10}},
        {"background, default: stretched", true, ContentMode::scaleToFill, {40, 40}},
        {"background, aspect fit", true, ContentMode::aspectFit, {40, 10}},
    };
    for (const auto& c : cases) {
        auto root = std::make_shared<View>(Rect::make(0, 0, 40, 40));
        auto button = std::make_shared<Button>(Rect::make(0, 0, 40, 40));
        root->clipsToBounds = true;
        root->addChild(button);
        if (c.background) {
            button->setBackgroundImage(widePicture());
            button->backgroundContentMode = c.mode;
        } else {
            button->setImage(widePicture());
            button->imageContentMode = c.mode;
        }
        EXPECT_EQ(inked(snapshotView(*root)), c.inked) << c.name;
    }
}
