// vantorel-ipc: the real AppState and dispatcher, headless, over standard input and output.
// One JSON object per line in: {"id":1,"cmd":"load_workspace_settings","args":{}}. One line per
// answer out: {"id":1,"ok":true,"value":...} or {"id":1,"ok":false,"error":"..."}; pushed events
// as {"event":"...","payload":...}. The data folder comes from XDG_DATA_HOME / HOME as in the app.
// At end of input it waits for every answer, then exits. A test tool: never installed or shipped.
//
//   vantorel-ipc [--update-endpoint URL --updater-pubkey BASE64]
//
// The two options stand in for the build's updater settings, so a test can serve a loopback feed
// signed with a key of its own: the endpoint as the build setting takes it, the key as the
// base64 of a minisign public key file.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/updater_settings.hpp"
#include "surface/dispatcher.hpp"
#include "surface/lib.hpp"

namespace {

// Plays the part of the GTK main loop: commands are dispatched and answers written on one thread.
class MainLoop {
public:
    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

    // Runs jobs until `done` holds with the queue empty.
    void run(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !jobs_.empty() || done(); });
            if (jobs_.empty() && done()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    void notify() {
        std::lock_guard lock(mutex_);
        wake_.notify_one();
    }

    std::mutex& mutex() { return mutex_; }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

void write_line(const std::string& line) {
    static std::mutex out;
    std::lock_guard lock(out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class LineEvents : public vantorel::EventSink {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        line["event"] = std::string(event);
        line["payload"] = payload;
        write_line(line.dump());
    }
};

// The build's updater settings, or the test's feed and key when both options are given.
bool updater_settings(int argc, char** argv, vantorel::UpdaterSettings& settings) {
    settings = vantorel::builtin_updater_settings();
    const char* endpoint = nullptr;
    const char* key = nullptr;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return false;
        if (std::strcmp(argv[i], "--update-endpoint") == 0) {
            endpoint = argv[i + 1];
        } else if (std::strcmp(argv[i], "--updater-pubkey") == 0) {
            key = argv[i + 1];
        } else {
            return false;
        }
    }
    if ((endpoint == nullptr) != (key == nullptr)) return false;
    if (endpoint != nullptr) {
        settings.endpoint = endpoint;
        settings.key = std::make_shared<vantorel::UpdaterKeySlot>(
            [value = std::string(key)] { return vantorel::Result<std::string>(value); });
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    vantorel::UpdaterSettings updater;
    if (!updater_settings(argc, argv, updater)) {
        std::fprintf(stderr, "usage: vantorel-ipc [--update-endpoint URL --updater-pubkey BASE64]\n");
        return 2;
    }
    MainLoop loop;
    LineEvents events;
    vantorel::AppHost host(events, std::move(updater));
    if (auto setup = host.app_setup(); !setup) {
        std::fprintf(stderr, "error while running Vantorel: %s\n", setup.error().message.c_str());
        return 1;
    }

    int outstanding = 0;  // guarded by loop.mutex()
    bool input_done = false;

    auto answer = [&](const nlohmann::json& id, const vantorel::Answer& result) {
        std::string line = "{\"id\":" + id.dump();
        if (result.ok) {
            line += ",\"ok\":true,\"value\":" + result.value_json + "}";
        } else {
            // As the window's bridge does: a message that quotes ill-formed bytes (a reader's
            // error names what it read) reaches the page with U+FFFD in their place.
            line += ",\"ok\":false,\"error\":" +
                    nlohmann::json(result.error).dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace) +
                    "}";
        }
        write_line(line);
    };

    std::thread reader([&] {
        std::string text;
        while (std::getline(std::cin, text)) {
            if (text.empty()) continue;
            loop.post([&, text] {
                nlohmann::json request;
                try {
                    request = nlohmann::json::parse(text);
                } catch (const std::exception& e) {
                    return answer(nullptr, vantorel::Answer{false, {}, e.what()});
                }
                nlohmann::json id = request.value("id", nlohmann::json());
                std::string name = request.value("cmd", std::string());
                nlohmann::json args = request.value("args", nlohmann::json::object());
                {
                    std::lock_guard lock(loop.mutex());
                    ++outstanding;
                }
                vantorel::AnswerSink sink = [&, id](vantorel::Answer result) {
                    // Marshal to the loop thread, as the window does.
                    loop.post([&, id, result = std::move(result)] {
                        answer(id, result);
                        std::lock_guard lock(loop.mutex());
                        --outstanding;
                    });
                };
                vantorel::Invocation invocation{name, std::move(args),
                                                vantorel::Responder(name, std::move(sink))};
                if (!host.invoke(std::move(invocation))) {
                    invocation.responder.reject(vantorel::not_found_message(name));
                }
            });
        }
        {
            std::lock_guard lock(loop.mutex());
            input_done = true;
        }
        loop.notify();
    });

    loop.run([&] { return input_done && outstanding == 0; });
    reader.join();
    return 0;
}
