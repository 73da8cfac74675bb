// The display pass of a window's views and the layout at size changes.
#include "platform/run_loop.hpp"
#include "platform/view_controller.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velquor::platform;

namespace {

// Notes each draw and each layout with its name.
class NotingView : public View {
public:
    // notes_ is held by reference, so the vector passed here must outlive the view; the fixture's
    // vector does, since each test's views are declared after the fixture.
    NotingView(std::string name, Rect frame, std::vector<std::string>& notes)
        : View(frame), name_(std::move(name)), notes_(notes) {}

protected:
    // Records the width of the dirty rect, truncated to an int, so a full redraw of a
    // 100-point-wide view reads "shown draw 100".
    void draw(Rect dirty) override { notes_.push_back(name_ + " draw " + std::to_string(int(dirty.width()))); }
    // Records the bounds width at the time of layout, so a test can see that the new size was
    // already applied when layout ran.
    void layoutSubviews() override { notes_.push_back(name_ + " layout " + std::to_string(int(bounds().width()))); }

private:
    std::string name_;
    std::vector<std::string>& notes_;
};

// The manual clock keeps the loop from running by itself, so passes happen only when a test calls
// runPending.
struct WindowFixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> loop = RunLoop::create(clock);
    Window window{Rect::make(0, 0, 480, 320)};
    std::vector<std::string> notes;
    // Queues the window's display and layout passes on this loop, which is why nothing is noted
    // before the loop's turn.
    WindowFixture() { window.setDisplayLoop(loop); }
    std::shared_ptr<NotingView> make(const char* name, Rect frame) {
        return std::make_shared<NotingView>(name, frame, notes);
    }
};

TEST(DisplayPass, MarkedViewsThatShowAreDrawnOnTheNextTurnOnce) {
    const vqtest::MainThread mainThread;
    WindowFixture f;
    auto shown = f.make("shown", Rect::make(0, 0, 100, 50));
    auto hidden = f.make("hidden", Rect::make(0, 0, 100, 50));
    auto empty = f.make("empty", Rect::make(0, 0, 0, 50));
    auto inner = f.make("inner", Rect::make(0, 0, 10, 10));
    hidden->hidden = true;
    hidden->addChild(inner);
    for (auto& v : {shown, hidden, empty}) f.window.view()->addChild(v);
    EXPECT_TRUE(f.notes.empty());  // not before the loop's turn
    f.loop->runPending();
    // Only "shown" is drawn: "hidden" is skipped along with its child "inner", and "empty" has
    // zero width.
    EXPECT_EQ(f.notes, std::vector<std::string>{"shown draw 100"});
    f.loop->runPending();
    // The first pass cleared shown's mark, so a second pass draws nothing.
    EXPECT_EQ(f.notes.size(), 1u);
    // Marks kept while hidden are drawn once the view shows and a pass runs.
    hidden->hidden = false;
    shown->setNeedsDisplay();
    f.loop->runPending();
    // Within a pass, views are drawn in the order they were added, each parent before its child;
    // "empty" is still left out.
    EXPECT_EQ(f.notes, (std::vector<std::string>{"shown draw 100", "shown draw 100", "hidden draw 100",
                                                 "inner draw 10"}));
}

TEST(DisplayPass, AViewOutsideAWindowIsNeverDrawn) {
    const vqtest::MainThread mainThread;
    WindowFixture f;
    auto alone = f.make("alone", Rect::make(0, 0, 100, 50));
    alone->setNeedsDisplay();
    f.loop->runPending();
    EXPECT_TRUE(f.notes.empty());
    // The pass leaves the mark set, because the view was never drawn.
    EXPECT_TRUE(alone->needsDisplay());
}

TEST(DisplayPass, RedrawModeMarksAtSizeChangesAndLayoutFollowsTheSize) {
    const vqtest::MainThread mainThread;
    WindowFixture f;
    auto v = f.make("v", Rect::make(0, 0, 100, 50));
    f.window.view()->addChild(v);
    // The first pass handles the views that were just added; the notes are cleared so that only
    // the size changes below are counted.
    f.loop->runPending();
    f.notes.clear();
    v->setFrame(Rect::make(0, 0, 200, 50));  // scale to fill: laid out, not redrawn
    f.loop->runPending();
    EXPECT_EQ(f.notes, std::vector<std::string>{"v layout 200"});
    v->contentMode = ContentMode::redraw;
    v->setFrame(Rect::make(10, 10, 300, 50));
    v->setFrame(Rect::make(10, 10, 300, 50));  // no change of size: nothing
    f.loop->runPending();
    // Layout comes before drawing in the same pass, and both see the new width of 300.
    EXPECT_EQ(f.notes, (std::vector<std::string>{"v layout 200", "v layout 300", "v draw 300"}));
}

}  // namespace
