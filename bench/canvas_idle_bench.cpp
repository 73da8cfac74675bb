// What an idle view canvas costs: a window with a tree of views (labels, a
// button, a coloured panel) left alone for a while, then the same with the
// activity wheel spinning. Prints the process's processor time and the draws
// of each phase. Run under a display: xvfb-run -a build/bin/canvas_idle_bench [seconds]
#include "platform/view_button.hpp"
#include "platform/view_canvas.hpp"

#include <gtk/gtk.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace velquor::platform;

namespace {

// Processor time of the whole process so far, user plus system, in seconds. The two microsecond
// fields are summed before dividing, so a sum above one million still adds up correctly.
double cpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// Runs the GTK main loop for a span of wall-clock time. Each iteration blocks until a source is
// ready, so time spent waiting is not counted as processor time.
void runFor(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
}

// A phase is measured as two differences around runFor: processor seconds used and canvas draws
// made. For example, 0.5 s of processor time over a 10 s phase prints 5.00 %.
void phase(const char* name, ViewCanvas& canvas, double seconds) {
    const double cpu = cpuSeconds();
    const int draws = canvas.drawCount();
    runFor(seconds);
    const double used = cpuSeconds() - cpu;
    std::printf("%-22s %6.1f s  cpu %7.3f s (%5.2f %%)  draws %d\n", name, seconds, used, 100 * used / seconds,
                canvas.drawCount() - draws);
}

}  // namespace

int main(int argc, char** argv) {
    // Phase length comes from the first argument, defaulting to 10 seconds; atof yields 0 for a
    // non-number.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "canvas_idle_bench: no display\n");
        return 1;
    }
    auto root = std::make_shared<View>(Rect::make(0, 0, 1280, 720));
    auto panel = std::make_shared<View>(Rect::make(40, 40, 400, 200));
    panel->background = Color{0.1, 0.1, 0.3, 0.8};
    root->addChild(panel);
    auto title = std::make_shared<Label>(Rect::make(20, 20, 360, 60));
    title->text = "Idle canvas";
    title->font = Font::boldSystem(28);
    title->textColor = Color::white();
    panel->addChild(title);
    auto button = std::make_shared<Button>(Rect::make(20, 120, 160, 50));
    button->background = Color{0.8, 0.2, 0.2, 1};
    button->setTitle("Skip");
    panel->addChild(button);
    auto subtitles = std::make_shared<Label>(Rect::make(20, 640, 1240, 50));
    subtitles->text = "A line of subtitles over the video";
    subtitles->font = Font::boldSystem(22);
    subtitles->textColor = Color::white();
    subtitles->alignment = TextAlignment::center;
    root->addChild(subtitles);
    auto wheel = std::make_shared<ActivityIndicator>(Rect::make(622, 342, 37, 37));
    root->addChild(wheel);

    ViewCanvas canvas(root, std::make_shared<SystemClock>());
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_container_add(GTK_CONTAINER(window), canvas.widget());
    gtk_widget_show_all(window);
    // One second of loop before measuring keeps the window's first mapping and draws out of both
    // phases.
    runFor(1.0);

    phase("idle", canvas, seconds);
    // The second phase differs from the first only by the spinning wheel, so the change in draws
    // and processor time belongs to the wheel.
    wheel->startSpinning();
    phase("wheel spinning", canvas, seconds);
    gtk_widget_destroy(window);
    return 0;
}
