// The vantorel executable: builds the application context on a thread with an 8 MiB stack,
// hands over to a running copy if there is one, and otherwise runs the desktop shell. Every
// failure before or while running ends the process with "error while running Vantorel" and its
// cause on standard error and a non-zero status.

#include <pthread.h>
#include <sodium.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "platform/paths.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace {

constexpr std::size_t context_stack_bytes = 8u << 20;  // 8 MiB

int fatal(const std::string& cause) {
    std::fprintf(stderr, "error while running Vantorel: %s\n", cause.c_str());
    return 1;
}

// The context parser may recurse deeply in the JSON reader; it gets a stack of known size.
vantorel::Result<vantorel::AppContext> build_context() {
    struct Job {
        std::optional<vantorel::Result<vantorel::AppContext>> result;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int set = pthread_attr_setstacksize(&attributes, context_stack_bytes);
    pthread_t thread{};
    int created = set == 0 ? pthread_create(
                                 &thread, &attributes,
                                 [](void* data) -> void* {
                                     pthread_setname_np(pthread_self(), "vantorel-ctx");
                                     auto* job = static_cast<Job*>(data);
                                     try {
                                         job->result = vantorel::create_generated_context();
                                     } catch (const std::exception& e) {
                                         job->result = vantorel::fail(
                                             std::string("the generated context failed during "
                                                         "creation: ") + e.what());
                                     }
                                     return nullptr;
                                 },
                                 &job)
                           : set;
    pthread_attr_destroy(&attributes);
    if (created != 0) return vantorel::fail("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.result) return vantorel::fail("the generated context failed during creation");
    return std::move(*job.result);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> original(argv, argv + argc);
    if (sodium_init() < 0) return fatal("libsodium could not be initialised");

    auto context = build_context();
    if (!context) return fatal(context.error().message);

    auto data_dir = vantorel::platform::data_directory();
    if (!data_dir) return fatal(data_dir.error().message);

    // Before anything else is started: a second copy only hands over and ends.
    auto instance = vantorel::shell::SingleInstance::acquire(*data_dir);
    if (!instance) return fatal(instance.error().message);
    if (*instance == nullptr) return 0;

    if (!gtk_init_check(nullptr, nullptr)) return fatal("Could not open the display");

    bool restart = false;
    {
        vantorel::shell::Shell shell(std::move(*context), *data_dir, std::move(*instance));
        int status = shell.run(argc > 0 ? argv[0] : "vantorel");
        if (shell.fatal_error()) return fatal(*shell.fatal_error());
        if (status != 0) return fatal("the event loop ended with status " + std::to_string(status));
        restart = shell.restart_requested();
    }  // the window, the core and the instance lock are gone before the new image starts

    if (restart) {
        std::vector<char*> arguments;
        for (std::string& argument : original) arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        execv("/proc/self/exe", arguments.data());
        int code = errno;
        return fatal("Could not restart Vantorel: " + std::string(std::strerror(code)) +
                     " (os error " + std::to_string(code) + ")");
    }
    return 0;
}
