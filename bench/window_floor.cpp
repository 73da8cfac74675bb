// The floors of the app's window figures, in a program as bare as they come:
//   window_floor page URL      a GTK window (1280x720) with one web view on URL;
//                              prints "READY <ms>" when the page first navigates
//                              to an "objc:" address (the sample page's "ready"),
//                              then stays open, idle, until killed.
//   window_floor playbin FILE  plain playbin into a GTK video sink in a window;
//                              prints "WAITING" once the window is drawn, asks
//                              playbin to play at the first click in it, prints
//                              "PICTURE <ms>" when the first picture reaches
//                              the sink, then stays until killed.
//   window_floor stream URI    the same with an address (a stream), played at
//                              once; prints "PICTURE <ms>" from the start.
// Times are milliseconds from the program's start (page, stream) or from the
// click (playbin). Run under a display: xvfb-run -a.
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point started;

long msSince(Clock::time_point from) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || std::strncmp(uri, "objc:", 5) != 0) return FALSE;
    static bool told = false;
    if (!told) {
        told = true;
        std::printf("READY %ld\n", msSince(started));
        std::fflush(stdout);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

int page(const char* url) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    GtkWidget* web = webkit_web_view_new();
    g_signal_connect(web, "decide-policy", G_CALLBACK(onDecide), nullptr);
    gtk_container_add(GTK_CONTAINER(window), web);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), url);
    gtk_main();
    return 0;
}

struct Playing {
    Clock::time_point asked;
    bool drawn = false;
    bool asking = false;
    bool seen = false;
    GstElement* play = nullptr;
    GMainLoop* loop = nullptr;
};

gboolean onDrawn(GtkWidget*, cairo_t*, gpointer data) {
    auto* p = static_cast<Playing*>(data);
    if (!p->drawn) {
        p->drawn = true;
        std::printf("WAITING\n");
        std::fflush(stdout);
    }
    return FALSE;
}

gboolean onClick(GtkWidget*, GdkEventButton*, gpointer data) {
    auto* p = static_cast<Playing*>(data);
    if (!p->asking) {
        p->asking = true;
        p->asked = Clock::now();
        gst_element_set_state(p->play, GST_STATE_PLAYING);
    }
    return TRUE;
}

GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* p = static_cast<Playing*>(data);
    if (!p->seen) {
        p->seen = true;
        std::printf("PICTURE %ld\n", msSince(p->asked));
        std::fflush(stdout);
    }
    return GST_PAD_PROBE_REMOVE;
}

gboolean onBus(GstBus*, GstMessage* message, gpointer data) {
    auto* p = static_cast<Playing*>(data);
    const bool ended = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (ended && !p->seen) {
        std::fprintf(stderr, "window_floor: playbin ended without a picture\n");
        g_main_loop_quit(p->loop);
    }
    return TRUE;
}

// Plays `uri` at the first click in the window, or at once.
int playbin(gchar* uri, bool atClick) {
    GstElement* play = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = gst_element_factory_make("gtksink", nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    if (!play || !sink || !audio || !uri) {
        g_free(uri);
        std::fprintf(stderr, "window_floor: playbin or gtksink missing\n");
        return 1;
    }
    g_object_set(audio, "sync", TRUE, nullptr);
    g_object_set(play, "uri", uri, "video-sink", sink, "audio-sink", audio, nullptr);
    g_free(uri);
    GtkWidget* widget = nullptr;
    g_object_get(sink, "widget", &widget, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_container_add(GTK_CONTAINER(window), widget);
    g_object_unref(widget);
    Playing p;
    p.play = play;
    p.loop = g_main_loop_new(nullptr, FALSE);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(onClick), &p);
    g_signal_connect_after(window, "draw", G_CALLBACK(onDrawn), &p);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer loop) {
                         g_main_loop_quit(static_cast<GMainLoop*>(loop));
                     }), p.loop);
    gtk_widget_show_all(window);
    if (!atClick) {
        p.asking = true;
        p.asked = started;
        gst_element_set_state(play, GST_STATE_PLAYING);
    }
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, &p, nullptr);
    gst_object_unref(pad);
    GstBus* bus = gst_element_get_bus(play);
    gst_bus_add_watch(bus, onBus, &p);
    gst_object_unref(bus);
    g_main_loop_run(p.loop);
    gst_element_set_state(play, GST_STATE_NULL);
    gst_object_unref(play);
    g_main_loop_unref(p.loop);
    return p.seen ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    started = Clock::now();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "window_floor: no display\n");
        return 1;
    }
    if (argc == 3 && std::string(argv[1]) == "page") return page(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "playbin") {
        gst_init(&argc, &argv);
        return playbin(gst_filename_to_uri(argv[2], nullptr), true);
    }
    if (argc == 3 && std::string(argv[1]) == "stream") {
        gst_init(&argc, &argv);
        return playbin(g_strdup(argv[2]), false);
    }
    std::fprintf(stderr, "usage: window_floor page URL | window_floor playbin FILE | window_floor stream URI\n");
    return 2;
}
