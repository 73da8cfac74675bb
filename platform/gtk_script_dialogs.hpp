#pragma once
// A page's own alert(), confirm() and prompt() never stop it: the engine would
// hold the page's script in a modal dialog of its own (a window apart from the
// app's, which a person on the TV may never see). Each is logged as the app's
// page logs its "alert" key ("JS alert:TEXT", "JS confirm:TEXT", "JS prompt:TEXT")
// and answered with the default: OK for confirm() and for leaving a page, the
// default text for prompt().
// Main thread only (GTK's thread).
typedef struct _WebKitWebView WebKitWebView;

namespace velquor {
namespace platform {

void answerScriptDialogs(WebKitWebView* view);

}  // namespace platform
}  // namespace velquor
