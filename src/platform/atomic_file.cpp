#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.hpp"

namespace vantorel {

namespace {

using platform::TempFile;

Result<std::filesystem::path> parent_folder(const std::filesystem::path& target,
                                            const AtomicWriteMessages& messages) {
    std::filesystem::path parent = target.parent_path();
    if (target.empty() || !target.has_filename() || parent.empty() || parent == target) {
        return fail(messages.no_parent);
    }
    return parent;
}

Status finish_replace(TempFile& temp, const std::filesystem::path& target,
                      const AtomicWriteMessages& messages) {
    if (auto replaced = temp.replace(target); !replaced) {
        return fail(messages.replace + replaced.error().message);
    }
    return {};
}

}  // namespace

AtomicWriteMessages AtomicWriteMessages::labelled(std::string_view label) {
    std::string name(label);
    return AtomicWriteMessages{
        "The " + name + " path has no parent directory",
        "Could not create a temporary " + name + " file: ",
        "Could not write " + name + " safely: ",
        "Could not replace " + name + " atomically: ",
        "Could not open the source " + name + ": ",
        "Could not copy " + name + " safely: ",
    };
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             std::string_view label) {
    return write_file_atomically(target, bytes, AtomicWriteMessages::labelled(label));
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const AtomicWriteMessages& messages) {
    auto parent = parent_folder(target, messages);
    if (!parent) return tl::unexpected(parent.error());
    auto temp = TempFile::create_in(*parent);
    if (!temp) return fail(messages.create_temp + temp.error().message);
    if (auto written = temp->write_all(bytes); !written) {
        return fail(messages.write + written.error().message);
    }
    if (auto synced = temp->sync(); !synced) return fail(messages.write + synced.error().message);
    return finish_replace(*temp, target, messages);
}

Status copy_file_atomically(const std::filesystem::path& source,
                            const std::filesystem::path& target, std::string_view label) {
    return copy_file_atomically(source, target, AtomicWriteMessages::labelled(label));
}

Status copy_file_atomically(const std::filesystem::path& source,
                            const std::filesystem::path& target,
                            const AtomicWriteMessages& messages) {
    auto parent = parent_folder(target, messages);
    if (!parent) return tl::unexpected(parent.error());
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return fail(messages.open_source + platform::os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    auto temp = TempFile::create_in(*parent);
    if (!temp) return fail(messages.create_temp + temp.error().message);
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(messages.copy + platform::os_error_text(errno));
        }
        if (count == 0) break;
        if (auto written = temp->write_all({buffer, static_cast<std::size_t>(count)}); !written) {
            return fail(messages.copy + written.error().message);
        }
    }
    if (auto synced = temp->sync(); !synced) return fail(messages.copy + synced.error().message);
    return finish_replace(*temp, target, messages);
}

}  // namespace vantorel
