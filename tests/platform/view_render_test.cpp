// The view tree drawn off screen: colours at known points, labels as tall as
// they measure, images stretched by their caps, buttons darkened while pressed,
// hidden and transparent views drawing nothing, and a 2x picture of everything
// twice as large.
#include "platform/view_button.hpp"
#include "platform/view_drawing.hpp"
#include "platform/view_image.hpp"
#include "platform/view_renderer.hpp"
#include "platform/view_snapshot.hpp"
#include "platform/view_text.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "support/main_thread.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

namespace velquor {
namespace platform {
// Prints each channel as an int so that gtest failure messages show numbers rather than raw byte
// characters. It sits in the type's namespace so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}
}  // namespace platform
}  // namespace velquor

using namespace velquor::platform;

namespace {

// 8-bit RGBA colours; kNone is fully transparent, which is what a snapshot holds wherever nothing
// drew.
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kYellow{255, 255, 0, 255},
    kBlack{0, 0, 0, 255}, kNone{0, 0, 0, 0};

// Maps 0..255 channels to the 0..1 range of Color, so 255 becomes 1.0 and 0 stays 0.
Color colorOf(Rgba c) {
    return Color{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}


// A PNG of `size` x `size` pixels in `fill`, with a `border` pixels wide frame in `edge`.
std::string writePng(const vqtest::TempDir& dir, const std::string& name, int size, Rgba fill, int border = 0,
                     Rgba edge = kNone) {
    // Paints the whole surface in edge, then fills the inner square inset by border. For size 9
    // and border 3, that is a 3x3 fill at (3, 3) inside a 3-pixel frame. With border 0 the fill
    // covers the edge colour completely.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, edge.r / 255.0, edge.g / 255.0, edge.b / 255.0, edge.a / 255.0);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, fill.r / 255.0, fill.g / 255.0, fill.b / 255.0, fill.a / 255.0);
    cairo_rectangle(cr, border, border, size - 2 * border, size - 2 * border);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::string path = (dir.path() / name).string();
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    return path;
}

// Creates a default-constructed T, sets its frame before attaching it to the parent, and returns
// the pointer so the caller can go on configuring the view after it is in the tree.
template <typename T>
std::shared_ptr<T> add(View& parent, Rect frame) {
    auto v = std::make_shared<T>();
    v->setFrame(frame);
    parent.addChild(v);
    return v;
}

// Rows of the picture with any pixel not transparent, within the columns.
struct Ink {
    int first, last;
};
// Scans rows from the top. In each row it checks columns x0 up to but not including x1, and the
// break moves on to the next row at the first inked pixel. If nothing is inked it returns {-1,
// -1}. It returns, for example, {12, 30} when ink appears only in rows 12 through 30.
Ink inkRows(const Snapshot& s, int x0, int x1) {
    int first = -1, last = -1;
    for (int y = 0; y < s.height(); ++y)
        for (int x = x0; x < x1; ++x)
            if (s.pixel(x, y).a > 0) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

TEST(Snapshot, ColouredViewImageViewAndButtonAtKnownPoints) {
    const vqtest::MainThread mainThread;
    vqtest::TempDir dir;
    auto root = std::make_shared<View>(Rect::make(0, 0, 200, 120));
    add<View>(*root, Rect::make(10, 10, 40, 30))->background = colorOf(kRed);
    auto picture = add<ImageView>(*root, Rect::make(60, 10, 20, 20));
    picture->image = Image::fromFile(writePng(dir, "green.png", 4, kGreen));
    ASSERT_TRUE(picture->image);
    auto button = add<Button>(*root, Rect::make(100, 10, 40, 40));
    button->setImage(Image::fromFile(writePng(dir, "blue.png", 20, kBlue)));
    // A view below the others shows only where nothing covers it.
    root->insertChildBelow(std::make_shared<View>(Rect::make(0, 0, 200, 5)), nullptr);
    root->children().front()->background = colorOf(kYellow);

    Snapshot s = snapshotView(*root);
    ASSERT_EQ(s.width(), 200);
    ASSERT_EQ(s.height(), 120);
    EXPECT_EQ(s.pixel(30, 25), kRed);
    EXPECT_EQ(s.pixel(70, 20), kGreen);   // 4 px scaled to 20 points
    EXPECT_EQ(s.pixel(120, 30), kBlue);   // the image centred in the button
    EXPECT_EQ(s.pixel(102, 12), kNone);   // the button has no background of its own
    EXPECT_EQ(s.pixel(5, 2), kYellow);
    // (5, 50) lies outside every child, and the root has no background, so the pixel stays
    // transparent.
    EXPECT_EQ(s.pixel(5, 50), kNone);

    // Pressed: the same image, darker; a highlighted image of its own is not darkened.
    button->highlighted = true;
    // Without an image for the highlighted state, the normal blue image is drawn darkened: still
    // opaque, with blue somewhere between 100 and 200.
    Rgba pressed = snapshotView(*root).pixel(120, 30);
    EXPECT_EQ(pressed.a, 255);
    EXPECT_LT(pressed.b, 200);
    EXPECT_GT(pressed.b, 100);
    // An image set for the highlighted state replaces the darkened normal one.
    button->setImage(Image::fromFile(writePng(dir, "red.png", 20, kRed)), ControlState::highlighted);
    EXPECT_EQ(snapshotView(*root).pixel(120, 30), kRed);
    button->enabled = false;  // disabled without an image of its own: the normal one
    EXPECT_EQ(snapshotView(*root).pixel(120, 30), kBlue);
}

TEST(Snapshot, HiddenTransparentAndClippedViewsDrawNothingThere) {
    const vqtest::MainThread mainThread;
    auto root = std::make_shared<View>(Rect::make(0, 0, 100, 100));
    auto hidden = add<View>(*root, Rect::make(0, 0, 100, 100));
    hidden->background = colorOf(kRed);
    hidden->hidden = true;
    add<View>(*hidden, Rect::make(0, 0, 50, 50))->background = colorOf(kRed);
    auto clear = add<View>(*root, Rect::make(0, 0, 100, 100));
    clear->background = colorOf(kRed);
    clear->opacity = 0;
    add<View>(*clear, Rect::make(0, 0, 50, 50))->background = colorOf(kRed);
    auto half = add<View>(*root, Rect::make(0, 60, 20, 20));
    half->background = colorOf(kBlue);
    half->opacity = 0.5;
    auto clip = add<View>(*root, Rect::make(40, 60, 20, 20));
    clip->clipsToBounds = true;
    add<View>(*clip, Rect::make(10, 10, 30, 30))->background = colorOf(kGreen);
    auto open = add<View>(*root, Rect::make(80, 0, 10, 10));
    add<View>(*open, Rect::make(5, 5, 10, 10))->background = colorOf(kGreen);

    Snapshot s = snapshotView(*root);
    // Samples every 5 points over x 0..75 and y 0..55, the area covered by the hidden and the
    // fully transparent views and their children; x from 80 up belongs to "open".
    for (int y = 0; y < 60; y += 5)
        for (int x = 0; x < 80; x += 5) ASSERT_EQ(s.pixel(x, y), kNone) << x << "," << y;
    // Half-opacity blue over nothing keeps blue at 255 and gives alpha 0.5 × 255, about 128.
    Rgba blended = s.pixel(10, 70);
    EXPECT_EQ(blended.b, 255);
    EXPECT_NEAR(blended.a, 128, 1);
    // The clipping parent spans 40..60, and its child starts at 50; (55, 75) lies inside both.
    EXPECT_EQ(s.pixel(55, 75), kGreen);
    EXPECT_EQ(s.pixel(65, 75), kNone);   // cut at the parent's edge
    // "open" spans 80..90, and its child spans 85..95, so (93, 13) is beyond the parent yet still
    // drawn.
    EXPECT_EQ(s.pixel(93, 13), kGreen);  // not clipped: drawn beyond its parent
}

TEST(Snapshot, BoundsOriginScaleAndHolesPlaceTheChildren) {
    const vqtest::MainThread mainThread;
    auto root = std::make_shared<View>(Rect::make(0, 0, 100, 100));
    root->background = colorOf(kRed);
    // Scrolled by 20: the child at x 20 shows at x 0.
    auto scrolled = add<View>(*root, Rect::make(0, 0, 40, 40));
    // A bounds origin of 20 shifts children left by 20, so the blue child at x 20 covers 0..10.
    // That makes (5, 5) blue, while (25, 5) shows the red root.
    scrolled->setBounds(Rect::make(20, 0, 40, 40));
    add<View>(*scrolled, Rect::make(20, 0, 10, 10))->background = colorOf(kBlue);
    // Twice as large about its centre (50, 70): covers 40..60 across.
    auto grown = add<View>(*root, Rect::make(45, 65, 10, 10));
    grown->background = colorOf(kGreen);
    // The frame spans 45..55 around centre 50, and doubling gives 40..60. So (41, 61) and (58, 78)
    // are green, while (38, 70) stays red.
    grown->scale = 2;
    // A video's place: transparent through the red below it, its children drawn over it.
    // Scaled to nothing: nothing drawn, and the rest still drawn.
    auto gone = add<View>(*root, Rect::make(0, 80, 20, 20));
    gone->background = colorOf(kYellow);
    gone->scale = 0;
    auto hole = add<View>(*root, Rect::make(70, 0, 30, 30));
    // The hole's area (70..100, 0..30) is left transparent instead of red. Its yellow child covers
    // y 20..30, which gives (85, 25), and below the hole (85, 35) is red again.
    hole->externalContent = true;
    add<View>(*hole, Rect::make(0, 20, 30, 10))->background = colorOf(kYellow);
    // A transparent page over it: what lies below shows through, the hole included.
    auto page = add<View>(*root, Rect::make(60, 0, 40, 40));
    // As the checks at (65, 5) and (85, 10) show, this non-opaque page draws neither its blue
    // background nor a hole of its own.
    page->externalContent = true;
    page->opaque = false;
    page->background = colorOf(kBlue);

    Snapshot s = snapshotView(*root);
    EXPECT_EQ(s.pixel(5, 5), kBlue);
    EXPECT_EQ(s.pixel(25, 5), kRed);
    EXPECT_EQ(s.pixel(41, 61), kGreen);
    EXPECT_EQ(s.pixel(58, 78), kGreen);
    EXPECT_EQ(s.pixel(38, 70), kRed);
    EXPECT_EQ(s.pixel(85, 10), kNone);
    EXPECT_EQ(s.pixel(85, 25), kYellow);
    EXPECT_EQ(s.pixel(85, 35), kRed);
    EXPECT_EQ(s.pixel(65, 5), kRed);
    EXPECT_EQ(s.pixel(10, 90), kRed);
}

TEST(Snapshot, StretchableImageKeepsItsCaps) {
    const vqtest::MainThread mainThread;
    vqtest::TempDir dir;
    // 9 px: a 3 px blue frame around yellow.
    auto image = Image::fromFile(writePng(dir, "framed.png", 9, kYellow, 3, kBlue));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size().width, 9);
    auto root = std::make_shared<View>(Rect::make(0, 0, 60, 30));
    // With 3-point insets, the caps keep their 3 points inside the 30-point view and only the
    // middle stretches. So (1, 15) is blue frame and (4, 4) is already yellow.
    add<ImageView>(*root, Rect::make(0, 0, 30, 30))->image = image->stretchable(EdgeInsets{3, 3, 3, 3});
    add<ImageView>(*root, Rect::make(30, 0, 30, 30))->image = image;

    Snapshot s = snapshotView(*root);
    EXPECT_EQ(s.pixel(1, 15), kBlue);
    EXPECT_EQ(s.pixel(4, 4), kYellow);    // caps stay 3 points
    EXPECT_EQ(s.pixel(15, 1), kBlue);
    EXPECT_EQ(s.pixel(28, 15), kBlue);
    // Stretched whole, 9 pixels become 30 points, a factor of 30/9. The 3-pixel frame therefore
    // covers 10 points, and x 34 is only 4 points into the second view.
    EXPECT_EQ(s.pixel(30 + 4, 15), kBlue);  // stretched whole: the frame is 10 points wide

    // A missing file and a file that is not a picture both give nullptr.
    EXPECT_EQ(Image::fromFile((dir.path() / "missing.png").string()), nullptr);
    vqtest::writeFile(dir.path() / "bad.png", "not a picture");
    EXPECT_EQ(Image::fromFile((dir.path() / "bad.png").string()), nullptr);
}

// A 20x20 image in a 100x50 rect. aspectFit scales by min(5, 2.5) = 2.5, giving 50x50 centred at x
// 25. aspectFill scales by 5, giving 100x100 centred at y -25. center places it at ((100-20)/2,
// (50-20)/2) = (40, 15).
TEST(Snapshot, ContentModesPlaceTheImage) {
    struct Case {
        ContentMode mode;
        Rect placed;
    } cases[] = {
        {ContentMode::scaleToFill, Rect::make(0, 0, 100, 50)},
        {ContentMode::aspectFit, Rect::make(25, 0, 50, 50)},
        {ContentMode::aspectFill, Rect::make(0, -25, 100, 100)},
        {ContentMode::center, Rect::make(40, 15, 20, 20)},
        {ContentMode::top, Rect::make(40, 0, 20, 20)},
        {ContentMode::right, Rect::make(80, 15, 20, 20)},
    };
    // The mode's number is added to the failure message so that a failing case can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(placeContent(c.mode, Size{20, 20}, Rect::make(0, 0, 100, 50)), c.placed) << int(c.mode);
}

TEST(Snapshot, LabelDrawsAsTallAsItMeasures) {
    const vqtest::MainThread mainThread;
    auto root = std::make_shared<View>(Rect::make(0, 0, 200, 200));
    auto label = std::make_shared<Label>();
    label->text = "Hg one two three four five six";
    label->font = Font::boldSystem(22);
    label->lines = 0;
    label->textColor = colorOf(kBlack);
    // Measures the wrapped height at width 120. The frame is set to exactly that height, so the
    // ink checks below compare the drawing against the measurement.
    const double height = label->textHeight(120);
    label->setFrame(Rect::make(0, 0, 120, height));
    root->addChild(label);

    // Several lines, a line about 1.2 times the size.
    EXPECT_GT(height, 22 * 2.2);
    Snapshot s = snapshotView(*root);
    auto rows = inkRows(s, 0, 200);
    ASSERT_GE(rows.first, 0);
    EXPECT_LT(rows.first, height * 0.25);  // the first line starts at the top...
    EXPECT_LT(rows.last, height);          // ... and the last ends inside the measure
    EXPECT_GT(rows.last, height * 0.75);

    // Lines limit what is drawn, not what is measured; alignment moves the ink.
    label->lines = 1;
    label->alignment = TextAlignment::right;
    label->text = "Hi";
    label->setFrame(Rect::make(0, 0, 120, 40));
    Snapshot one = snapshotView(*root);
    auto left = inkRows(one, 0, 60), right = inkRows(one, 60, 120);
    // With right alignment, the left half of the 120-point width stays empty.
    EXPECT_EQ(left.first, -1);
    EXPECT_GE(right.first, 0);
    EXPECT_GT(right.first, 5);  // centred vertically

    // A shadow is drawn below and beside the text.
    label->text = "I";
    label->alignment = TextAlignment::center;
    label->textColor = colorOf(kYellow);
    label->shadow = Shadow{colorOf(kBlue), {3, 3}, 1.0, 0};
    Snapshot shadowed = snapshotView(*root);
    // Each flag needs an exact colour match, so both the yellow text and its offset blue shadow
    // must leave some fully opaque pixel.
    bool blue = false, yellow = false;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x) {
            blue |= shadowed.pixel(x, y) == kBlue;
            yellow |= shadowed.pixel(x, y) == kYellow;
        }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(yellow);
}

TEST(Snapshot, ShrinkToFitSetsALongTextSmallerAndTitlesCastTheirShadow) {
    const vqtest::MainThread mainThread;
    auto root = std::make_shared<View>(Rect::make(0, 0, 200, 100));
    auto label = add<Label>(*root, Rect::make(0, 0, 120, 60));
    label->font = Font::boldSystem(22);
    label->textColor = colorOf(kBlack);
    // The ink span is last minus first across the root's whole width. When nothing is drawn it is
    // -1 - (-1) = 0.
    auto inkHeight = [&] {
        auto rows = inkRows(snapshotView(*root), 0, 200);
        return rows.last - rows.first;
    };
    label->text = "Hg one two three";  // two lines and more at 22
    // Measured with shrinking off, when the long text is cut by the 60-point frame.
    const int cut = inkHeight();
    label->shrinkToFit = true;
    const int shrunk = inkHeight();
    EXPECT_LT(shrunk, cut * 0.8);
    // Shrinking must make the ink noticeably smaller (below 0.8 of the cut text), but not below
    // 0.3 of it.
    EXPECT_GT(shrunk, cut * 0.3);  // no smaller than half
    label->text = "Hg";            // fits as it is: kept
    const int fits = inkHeight();
    label->shrinkToFit = false;
    // For text that already fits, turning shrinkToFit off changes nothing.
    EXPECT_EQ(inkHeight(), fits);

    // The label's text is emptied so that only the button, which lies over the same area, inks the
    // picture.
    label->text = "";
    auto button = add<Button>(*root, Rect::make(0, 0, 120, 60));
    button->setTitle("I");
    button->setTitleColor(colorOf(kYellow));
    button->titleFont = Font::boldSystem(30);
    button->titleShadow = Shadow{colorOf(kBlue), {3, 3}, 1.0, 0};
    Snapshot shadowed = snapshotView(*root);
    bool blue = false, yellow = false;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            blue |= shadowed.pixel(x, y) == kBlue;
            yellow |= shadowed.pixel(x, y) == kYellow;
        }
    EXPECT_TRUE(blue);
    EXPECT_TRUE(yellow);
}

TEST(Snapshot, FontsResolveWithAFallback) {
    const vqtest::MainThread mainThread;
    // resolvedFont gives the name of the face actually chosen, so the bold system font must
    // resolve to a face whose name contains "Bold".
    EXPECT_NE(resolvedFont(Font::boldSystem(22)).find("Bold"), std::string::npos);
    // An unknown family with a -Bold suffix resolves to the same face as the bold system font, and
    // an unknown plain family resolves to the same face as the regular system font.
    EXPECT_EQ(resolvedFont(Font{"NoSuchFamily-Bold", 12, false}), resolvedFont(Font::boldSystem(12)));
    EXPECT_EQ(resolvedFont(Font{"system", 12, false}), resolvedFont(Font{"NoSuchFamily", 12, false}));
    Label a, b;
    a.text = b.text = "Fallback";
    b.font.name = "NoSuchFamily";
    // The fallback also holds for measuring: equal heights show that the label measures with the
    // substituted face.
    EXPECT_EQ(a.textHeight(300), b.textHeight(300));
}

TEST(Snapshot, TwiceTheScaleDoublesEverySize) {
    const vqtest::MainThread mainThread;
    vqtest::TempDir dir;
    auto root = std::make_shared<View>(Rect::make(0, 0, 100, 60));
    add<View>(*root, Rect::make(10, 10, 20, 20))->background = colorOf(kRed);
    add<ImageView>(*root, Rect::make(40, 10, 20, 20))->image = Image::fromFile(writePng(dir, "g.png", 4, kGreen));
    auto label = add<Label>(*root, Rect::make(0, 35, 100, 25));
    label->text = "Hello";
    label->textColor = colorOf(kBlack);

    // At scale 2.0 the 100x60-point root becomes 200x120 pixels.
    Snapshot one = snapshotView(*root), two = snapshotView(*root, 2.0);
    EXPECT_EQ(two.width(), 200);
    EXPECT_EQ(two.height(), 120);
    // The red view spans 10..30 points, which is 20..60 pixels at 2x. So (21, 21) and (59, 59) are
    // inside it and (61, 61) is outside.
    EXPECT_EQ(two.pixel(21, 21), kRed);
    EXPECT_EQ(two.pixel(59, 59), kRed);
    EXPECT_EQ(two.pixel(61, 61), kNone);
    // The image spans 40..60 by 10..30 points, which is 80..120 by 20..60 pixels; (100, 40) is its
    // centre.
    EXPECT_EQ(two.pixel(100, 40), kGreen);
    auto inkOne = inkRows(one, 0, 100), inkTwo = inkRows(two, 0, 200);
    // The text's ink rows double as well, within 2 pixels of rounding.
    EXPECT_NEAR(inkTwo.first, 2 * inkOne.first, 2);
    EXPECT_NEAR(inkTwo.last, 2 * inkOne.last, 2);

    std::string png = (dir.path() / "two.png").string();
    ASSERT_TRUE(two.writePng(png));
    auto back = Image::fromFile(png);
    ASSERT_TRUE(back);
    // Reading the file back gives 200, so the PNG holds pixels, not the 100 points of the root.
    EXPECT_EQ(back->pixelWidth(), 200);
}

TEST(Snapshot, RecordedDrawingAndTheSpinningIndicator) {
    const vqtest::MainThread mainThread;
    auto root = std::make_shared<View>(Rect::make(0, 0, 100, 50));
    auto ring = add<DrawingView>(*root, Rect::make(0, 0, 50, 50));
    ring->drawing.setFillColor(colorOf(kBlue));
    ring->drawing.addRect(Rect::make(0, 0, 10, 10));
    ring->drawing.fill();
    ring->drawing.setStrokeColor(colorOf(kRed));
    ring->drawing.setLineWidth(4);
    ring->drawing.setShadow(Size{0, 0}, 5, Color{0, 0, 0, 0.35});
    // The right half of a circle of radius 20 about (25, 25), drawn clockwise from the top.
    ring->drawing.arc(Point{25, 25}, 20, -M_PI / 2, M_PI / 2, true);
    ring->drawing.stroke();
    auto wheel = add<ActivityIndicator>(*root, Rect::make(60, 5, 37, 37));

    Snapshot s = snapshotView(*root);
    EXPECT_EQ(s.pixel(5, 5), kBlue);
    EXPECT_EQ(s.pixel(45, 25), kRed);
    EXPECT_EQ(s.pixel(5, 25), kNone);
    // The shadow: a faint dark halo just outside the stroke, none further away.
    EXPECT_GT(s.pixel(49, 25).a, 0);
    EXPECT_LT(s.pixel(49, 25).a, 120);
    EXPECT_EQ(s.pixel(49, 25).r, 0);
    EXPECT_EQ(s.pixel(25, 25), kNone);
    auto inkOf = [](const Snapshot& p) { return inkRows(p, 60, 100).first; };
    // An indicator that is not spinning draws nothing in columns 60..100.
    EXPECT_EQ(inkOf(s), -1);  // idle: hidden
    wheel->startSpinning();
    const TimePoint t0{};
    // The spinner's look depends on the time passed to snapshotView, not on a clock. So two
    // pictures one spinnerStep() apart must differ somewhere in its columns.
    Snapshot a = snapshotView(*root, 1, t0), b = snapshotView(*root, 1, t0 + spinnerStep());
    EXPECT_GE(inkOf(a), 0);
    bool moved = false;
    for (int y = 0; y < 50; ++y)
        for (int x = 60; x < 100; ++x) moved |= a.pixel(x, y) != b.pixel(x, y);
    EXPECT_TRUE(moved);
}

TEST(Snapshot, DumpListsTheTree) {
    const vqtest::MainThread mainThread;
    vqtest::TempDir dir;
    auto root = std::make_shared<View>(Rect::make(0, 0, 320, 200));
    auto label = add<Label>(*root, Rect::make(20, 30, 200, 40));
    label->text = "Say \"hi\"\nthere";
    label->tag = 7;
    auto image = add<ImageView>(*root, Rect::make(0, 0, 10, 10));
    image->image = Image::fromFile(writePng(dir, "g.png", 4, kGreen));
    image->hidden = true;
    auto button = add<Button>(*label, Rect::make(1, 2, 3, 4));
    button->setTitle("Skip");
    button->opacity = 0.5;
    // The dump is depth-first, two spaces per level, each child listed under its parent. The
    // button therefore comes under the label and before the image view. Quotes and newlines in
    // text are escaped, alpha prints as 0.5, and an image view shows its image's file.
    EXPECT_EQ(dumpTree(*root), "view tag=0 frame=(0, 0, 320, 200) hidden=0 alpha=1\n"
                               "  label tag=7 frame=(20, 30, 200, 40) hidden=0 alpha=1 text=\"Say \\\"hi\\\"\\nthere\"\n"
                               "    button tag=0 frame=(1, 2, 3, 4) hidden=0 alpha=0.5 text=\"Skip\"\n"
                               "  image-view tag=0 frame=(0, 0, 10, 10) hidden=1 alpha=1 image=\"" +
                                   image->image->file() + "\"\n");
}

}  // namespace
