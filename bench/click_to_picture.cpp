// The time from a person's click to a moving picture on screen, as the X server
// shows it:
//   click_to_picture X Y [SIDE] [TIMEOUT_MS]
// takes the square of SIDE pixels (default 160) centred on (X, Y) of the root
// window as it is, clicks at (X, Y) with the X server's own input (XTest), then
// reads the square every millisecond until it shows a picture, and prints
// "PICTURE <ms>" (from the click) or "NONE <ms>" at the timeout (default 10000).
// A picture: at least 32 distinct colours (5 bits a channel) in the square, and
// at least half its pixels changed since the click; a page, a black player view
// or a window's plain background has a few colours only.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned long> grab(Display* display, int x, int y, int side) {
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(side),
                              static_cast<unsigned>(side), AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (int row = 0; row < side; ++row)
        for (int column = 0; column < side; ++column) pixels.push_back(XGetPixel(image, column, row));
    XDestroyImage(image);
    return pixels;
}

bool isPicture(const std::vector<unsigned long>& before, const std::vector<unsigned long>& now) {
    if (now.empty() || now.size() != before.size()) return false;
    std::set<unsigned long> colours;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const unsigned long p = now[i];
        colours.insert(((p >> 19) & 0x1f) << 10 | ((p >> 11) & 0x1f) << 5 | ((p >> 3) & 0x1f));
        if (p != before[i]) ++changed;
    }
    return colours.size() >= 32 && changed * 2 >= now.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: click_to_picture X Y [SIDE] [TIMEOUT_MS]\n");
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const int side = argc > 3 ? std::atoi(argv[3]) : 160;
    const long timeout = argc > 4 ? std::atol(argv[4]) : 10000;
    Display* display = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!display || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "click_to_picture: no display with the XTest extension\n");
        return 1;
    }
    const int left = x - side / 2;
    const int top = y - side / 2;
    const std::vector<unsigned long> before = grab(display, left, top, side);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    const auto clicked = Clock::now();
    for (;;) {
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked).count());
        if (isPicture(before, grab(display, left, top, side))) {
            std::printf("PICTURE %ld\n", ms);
            break;
        }
        if (ms > timeout) {
            std::printf("NONE %ld\n", ms);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    XCloseDisplay(display);
    return 0;
}
