// The way back to the page: answers to its calls and events, in the order they were handed in.
//
// Why this is more than webkit_script_message_reply_return_value: WebKit reads an answer's value
// in the JavaScript context it deserializes page messages into *at the moment of the answer*, a
// context it makes on demand and lets go of once it has been idle for a while (ten seconds in the
// WebKitGTK we build against; older releases waited one). A value made in the context of the
// page's message (or in any context of our own) is then read by another virtual machine, which
// corrupts the heap of the UI process: the window dies some time after a late answer. So a value
// is made only in a context WebKit is known to be holding: the one a message or an evaluation
// result arrived in a moment ago. An answer that comes later first asks the page to evaluate a
// trivial expression, whose result arrives in WebKit's current context, and is made in that one.
//
// Everything handed in while such a round trip runs (later answers and events alike) waits behind
// it, so the page receives answers and events in the order the core produced them.
//
// A channel serves one page: when the web process that ran it ends, the channel is retired and
// the next page gets a channel of its own, so a call of the page that is gone is never answered
// into the one that follows it.
//
// Main thread only. Held by a shared pointer, which pending calls and round trips keep alive.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

namespace vantorel::shell {

class AnswerChannel : public std::enable_shared_from_this<AnswerChannel> {
public:
    AnswerChannel() = default;
    ~AnswerChannel();
    AnswerChannel(const AnswerChannel&) = delete;
    AnswerChannel& operator=(const AnswerChannel&) = delete;

    // The view whose page the round trips ask; null once it is destroyed.
    void set_view(WebKitWebView* view) { view_ = view; }
    // The owner of the events' deliveries goes: those still waiting are dropped, and answers
    // that still wait fail once their round trip ends.
    void close();
    // The page went away with its web process: every answer waiting, and every answer handed in
    // from now on, gets the shell's "could not deliver" error; events that wait are dropped.
    void retire();

    // A page message was just deserialized into `context`: WebKit holds that context now.
    void received_in(JSCContext* context);

    // Answers `reply` (this takes over one reference) with the JSON text `envelope`; when the
    // text cannot be read as JSON, with `unreadable_envelope` instead.
    void answer(WebKitScriptMessageReply* reply, std::string envelope, std::string unreadable_envelope);

    // Runs `deliver` once every answer handed in before it has gone out.
    void in_order(std::function<void()> deliver);

private:
    struct Item {
        WebKitScriptMessageReply* reply = nullptr;  // null for an event
        std::string envelope;
        std::string unreadable_envelope;
        std::function<void()> deliver;
    };

    bool context_is_current() const;
    void send_now(Item& item);
    void refresh_context();
    void on_refreshed(JSCValue* value);
    void flush();

    WebKitWebView* view_ = nullptr;
    JSCContext* context_ = nullptr;
    std::int64_t context_seen_us_ = 0;  // g_get_monotonic_time() of the last sign WebKit held it
    bool refreshing_ = false;
    bool retired_ = false;
    std::deque<Item> waiting_;
};

}  // namespace vantorel::shell
