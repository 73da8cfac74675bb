/*
 * Answers a web view's script dialogs itself and returns TRUE so the engine shows none; the page's
 * script goes on at once with the default answer.
 */
#include "platform/gtk_script_dialogs.hpp"

#include "platform/log.hpp"

#include <webkit2/webkit2.h>

namespace velquor {
namespace platform {
namespace {

// A null message is logged as empty text. Leaving a page is confirmed without a log line.
gboolean answer(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    const char* text = webkit_script_dialog_get_message(dialog);
    if (!text) text = "";
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            log("JS alert:%s", text);
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            log("JS confirm:%s", text);
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            log("JS prompt:%s", text);
            const char* given = webkit_script_dialog_prompt_get_default_text(dialog);
            webkit_script_dialog_prompt_set_text(dialog, given ? given : "");
            break;
        }
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
    }
    return TRUE;  // answered: the engine shows nothing
}

}  // namespace

void answerScriptDialogs(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(answer), nullptr);
}

}  // namespace platform
}  // namespace velquor
