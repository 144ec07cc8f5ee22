#include "shell/answer_channel.hpp"

#include <utility>

namespace vantorel::shell {

namespace {

// Well inside the shortest idle time after which any WebKitGTK we may run on lets go of its
// context (one second in older releases), so a context seen this recently is still WebKit's.
constexpr std::int64_t current_context_window_us = 500'000;

// For a round trip whose page went away: the page that asked can no longer be reached with a
// value, and an error message needs no JavaScript context.
constexpr const char* undeliverable_message = "The shell could not deliver the answer to the page";

// Answers `reply` with the error and lets go of it.
void answer_undeliverable(WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_return_error_message(reply, undeliverable_message);
    webkit_script_message_reply_unref(reply);
}

}  // namespace

AnswerChannel::~AnswerChannel() {
    for (Item& item : waiting_) {
        if (item.reply != nullptr) answer_undeliverable(item.reply);
    }
    if (context_ != nullptr) g_object_unref(context_);
}

void AnswerChannel::close() {
    view_ = nullptr;
    for (Item& item : waiting_) item.deliver = nullptr;
}

void AnswerChannel::retire() {
    retired_ = true;
    view_ = nullptr;
    // A round trip still running ends with nothing left to send.
    std::deque<Item> items = std::exchange(waiting_, {});
    for (Item& item : items) {
        if (item.reply != nullptr) answer_undeliverable(item.reply);
    }
}

void AnswerChannel::received_in(JSCContext* context) {
    if (context == nullptr) return;
    if (context != context_) {
        // The context WebKit let go of (if it did) ends here, on the main thread.
        g_object_ref(context);
        if (context_ != nullptr) g_object_unref(context_);
        context_ = context;
    }
    context_seen_us_ = g_get_monotonic_time();
}

bool AnswerChannel::context_is_current() const {
    return context_ != nullptr && g_get_monotonic_time() - context_seen_us_ < current_context_window_us;
}

void AnswerChannel::answer(WebKitScriptMessageReply* reply, std::string envelope,
                           std::string unreadable_envelope) {
    if (retired_) return answer_undeliverable(reply);
    Item item{reply, std::move(envelope), std::move(unreadable_envelope), {}};
    if (waiting_.empty() && !refreshing_ && context_is_current()) return send_now(item);
    waiting_.push_back(std::move(item));
    if (!refreshing_) refresh_context();
}

void AnswerChannel::in_order(std::function<void()> deliver) {
    if (waiting_.empty() && !refreshing_) return deliver();
    waiting_.push_back(Item{nullptr, {}, {}, std::move(deliver)});
}

void AnswerChannel::send_now(Item& item) {
    JSCValue* value = jsc_value_new_from_json(context_, item.envelope.c_str());
    if (value == nullptr || jsc_value_is_undefined(value)) {
        if (value != nullptr) g_object_unref(value);
        value = jsc_value_new_from_json(context_, item.unreadable_envelope.c_str());
    }
    webkit_script_message_reply_return_value(item.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(item.reply);
    item.reply = nullptr;
    // Reading the value was a use of WebKit's context: it is held for a while longer.
    context_seen_us_ = g_get_monotonic_time();
}

void AnswerChannel::refresh_context() {
    if (view_ == nullptr) {
        // No page to ask: nothing that waits can reach one.
        on_refreshed(nullptr);
        return;
    }
    refreshing_ = true;
    auto* self = new std::shared_ptr<AnswerChannel>(shared_from_this());
    webkit_web_view_evaluate_javascript(
        view_, "0", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<AnswerChannel>> channel(
                static_cast<std::shared_ptr<AnswerChannel>*>(data));
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            (*channel)->on_refreshed(value);
            if (value != nullptr) g_object_unref(value);
        },
        self);
}

void AnswerChannel::on_refreshed(JSCValue* value) {
    refreshing_ = false;
    if (value != nullptr) {
        received_in(jsc_value_get_context(value));
        flush();
        return;
    }
    // The page did not evaluate (it is loading another document, or its process ended): the
    // calls that wait belong to a page that is gone.
    std::deque<Item> items = std::exchange(waiting_, {});
    for (Item& item : items) {
        if (item.reply != nullptr) {
            answer_undeliverable(item.reply);
        } else if (item.deliver) {
            item.deliver();
        }
    }
}

void AnswerChannel::flush() {
    while (!waiting_.empty() && !refreshing_) {
        Item& item = waiting_.front();
        if (item.reply != nullptr) {
            if (!context_is_current()) return refresh_context();
            send_now(item);
            waiting_.pop_front();
        } else {
            // Taken out first: delivering may hand in more.
            std::function<void()> deliver = std::move(item.deliver);
            waiting_.pop_front();
            if (deliver) deliver();
        }
    }
}

}  // namespace vantorel::shell
