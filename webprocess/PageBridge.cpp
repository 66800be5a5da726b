// Runs inside every web process of personal pages. It gives the main frame of each page, in the
// page's own world and in the workspace world, a bridge object whose calls reach the page's view
// with the frame's address and origin, read here in an isolated world of our own where no page
// script can change them. Frames inside the page never get the bridge, so nothing they post can
// pass for the page. This module links the web-process library only: it runs in a process that
// holds pages, not in the browser.

#include <cstring>
#include <string>

#include <webkit/webkit-web-process-extension.h>

#include "webprocess/PageBridgeWire.h"

namespace {

using brenlo::pagebridge::globalName;
using brenlo::pagebridge::messageName;

// Well above the largest message a page may send (16 KiB of details, escaped in JSON): anything
// longer cannot be valid and is not passed on.
constexpr std::size_t jsonLimit = 256 * 1024;

WebKitScriptWorld* originWorld = nullptr;

// What a bridge function knows of where it was defined.
struct Binding {
    // Weak: either may go before the script object holding this.
    WebKitWebPage* page;
    WebKitFrame* frame;
    std::string world;  // empty: the page's own world
};

void forgetPage(gpointer data, GObject*) { static_cast<Binding*>(data)->page = nullptr; }
void forgetFrame(gpointer data, GObject*) { static_cast<Binding*>(data)->frame = nullptr; }

void freeBinding(gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (binding->page) g_object_weak_unref(G_OBJECT(binding->page), forgetPage, binding);
    if (binding->frame) g_object_weak_unref(G_OBJECT(binding->frame), forgetFrame, binding);
    delete binding;
}

std::string frameOrigin(WebKitFrame* frame) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, originWorld);
    if (!context) return "null";
    JSCValue* value = jsc_context_evaluate(context, "self.origin", -1);
    std::string origin = "null";
    if (value && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        origin = text;
        g_free(text);
    }
    if (value) g_object_unref(value);
    g_object_unref(context);
    return origin;
}

// Builds the message of one call, or none when the call is malformed or too large.
WebKitUserMessage* messageOf(Binding* binding, GPtrArray* arguments, bool waits) {
    if (!binding->page || !binding->frame || arguments->len < 2) return nullptr;
    auto* name = static_cast<JSCValue*>(arguments->pdata[0]);
    auto* body = static_cast<JSCValue*>(arguments->pdata[1]);
    if (!jsc_value_is_string(name)) return nullptr;
    WebKitFrame* frame = binding->frame;
    char* json = jsc_value_is_undefined(body) ? g_strdup("null") : jsc_value_to_json(body, 0);
    if (!json || std::strlen(json) > jsonLimit) {
        g_free(json);
        return nullptr;
    }
    char* handler = jsc_value_to_string(name);
    const char* uri = webkit_frame_get_uri(frame);
    std::string origin = frameOrigin(frame);
    GVariant* parameters = g_variant_new(brenlo::pagebridge::messageType, handler, binding->world.c_str(), json,
                                         uri ? uri : "", origin.c_str(), waits);
    g_free(handler);
    g_free(json);
    return webkit_user_message_new(messageName, parameters);
}

// post(name, body): nothing comes back.
JSCValue* post(GPtrArray* arguments, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (WebKitUserMessage* message = messageOf(binding, arguments, false))
        webkit_web_page_send_message_to_view(binding->page, message, nullptr, nullptr, nullptr);
    return nullptr;
}

// The page's callback of one ask(), called once with (value) or (undefined, error text).
struct Pending {
    JSCValue* callback;
};

void settle(Pending* pending, const char* json, const char* error) {
    JSCContext* context = jsc_value_get_context(pending->callback);
    JSCValue* value = json ? jsc_value_new_from_json(context, json) : jsc_value_new_undefined(context);
    if (!value) value = jsc_value_new_null(context);
    JSCValue* reason = error ? jsc_value_new_string(context, error) : jsc_value_new_undefined(context);
    JSCValue* result =
        jsc_value_function_call(pending->callback, JSC_TYPE_VALUE, value, JSC_TYPE_VALUE, reason, G_TYPE_NONE);
    if (result) g_object_unref(result);
    g_object_unref(reason);
    g_object_unref(value);
    g_object_unref(pending->callback);
    delete pending;
}

void replied(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(brenlo::pagebridge::replyType))) {
        gboolean ok = FALSE;
        const char* text = nullptr;
        g_variant_get(parameters, "(b&s)", &ok, &text);
        settle(pending, ok ? text : nullptr, ok ? nullptr : text);
    } else {
        settle(pending, nullptr, "Invalid website request.");
    }
    if (reply) g_object_unref(reply);
    if (error) g_error_free(error);
}

// ask(name, body, callback): the view answers once, later.
JSCValue* ask(GPtrArray* arguments, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (arguments->len < 3 || !jsc_value_is_function(static_cast<JSCValue*>(arguments->pdata[2]))) return nullptr;
    auto* pending = new Pending{JSC_VALUE(g_object_ref(arguments->pdata[2]))};
    WebKitUserMessage* message = messageOf(binding, arguments, true);
    if (!message) {
        settle(pending, nullptr, "Invalid website request.");
        return nullptr;
    }
    webkit_web_page_send_message_to_view(binding->page, message, nullptr, replied, pending);
    return nullptr;
}

JSCValue* function(JSCContext* context, const char* name, GCallback callback, WebKitWebPage* page, WebKitFrame* frame,
                   WebKitScriptWorld* world) {
    auto* binding = new Binding{
        page, frame, world == webkit_script_world_get_default() ? std::string() : webkit_script_world_get_name(world)};
    g_object_weak_ref(G_OBJECT(page), forgetPage, binding);
    g_object_weak_ref(G_OBJECT(frame), forgetFrame, binding);
    return jsc_value_new_function_variadic(context, name, callback, binding, freeBinding, G_TYPE_NONE);
}

void cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* bridge = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* poster = function(context, "post", G_CALLBACK(post), page, frame, world);
    JSCValue* asker = function(context, "ask", G_CALLBACK(ask), page, frame, world);
    jsc_value_object_set_property(bridge, "post", poster);
    jsc_value_object_set_property(bridge, "ask", asker);
    jsc_context_set_value(context, globalName, bridge);
    g_object_unref(asker);
    g_object_unref(poster);
    g_object_unref(bridge);
    g_object_unref(context);
}

}  // namespace

// The browser passes the names of its named worlds that get the bridge besides the page's own.
extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension*,
                                                                                       const GVariant* data) {
    originWorld = webkit_script_world_new();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(cleared), nullptr);
    auto* names = const_cast<GVariant*>(data);
    if (!names || !g_variant_is_of_type(names, G_VARIANT_TYPE_STRING_ARRAY)) return;
    GVariantIter iter;
    const char* name = nullptr;
    g_variant_iter_init(&iter, names);
    while (g_variant_iter_next(&iter, "&s", &name)) {
        // Kept for the life of the process, as the world itself is.
        WebKitScriptWorld* world = webkit_script_world_new_with_name(name);
        g_signal_connect(world, "window-object-cleared", G_CALLBACK(cleared), nullptr);
    }
}
