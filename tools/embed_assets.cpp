// Build-time tool: turns the page build (web/dist) into a C++ source holding the asset table of
// src/shell/embedded_assets.hpp.
//
//   embed_assets <dist folder> <output .cpp>
//
// The folder must hold index.html and exactly one script under assets/, which index.html loads.
// Each file is Brotli-compressed at the highest quality; the SHA-256 of the text of index.html's
// one inline style element is written in base64 beside the table. The output is replaced only
// when its content changes, so an unchanged page does not rebuild the executable. Any problem
// prints one line to standard error and exits 1.

#include <sodium.h>

#include <brotli/encode.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t document_limit = 1 << 20;   // 1 MiB
constexpr std::uintmax_t script_limit = 64 << 20;    // 64 MiB

struct Failure {
    std::string message;
};

std::string read_file(const fs::path& path, std::uintmax_t limit) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) throw Failure{path.string() + " is not a regular file"};
    std::uintmax_t size = fs::file_size(path, error);
    if (error) throw Failure{"Could not read " + path.string() + ": " + error.message()};
    if (size > limit) {
        throw Failure{path.string() + " is larger than " + std::to_string(limit >> 20) + " MiB"};
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
        in.peek() != std::char_traits<char>::eof()) {
        throw Failure{"Could not read " + path.string() + " (it changed while being read)"};
    }
    return bytes;
}

// The name of the one file under assets/, which must be a script.
std::string only_script(const fs::path& assets) {
    std::error_code error;
    fs::directory_iterator it(assets, error);
    if (error) throw Failure{"Could not list " + assets.string() + ": " + error.message()};
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : it) names.push_back(entry.path().filename().string());
    if (names.size() != 1) {
        std::string listed;
        for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
        throw Failure{assets.string() + " must hold exactly one script, found " +
                      std::to_string(names.size()) + " files" +
                      (listed.empty() ? std::string() : " (" + listed + ")")};
    }
    const std::string& name = names.front();
    if (name.size() < 4 || name.substr(name.size() - 3) != ".js") {
        throw Failure{"The one asset " + name + " is not a .js script"};
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
            throw Failure{"The script name " + name + " holds characters other than letters, "
                          "digits, '.', '-' and '_'"};
        }
    }
    return name;
}

// The text of the document's one <style> element.
std::string_view inline_style(std::string_view document) {
    std::optional<std::string_view> found;
    std::size_t from = 0;
    while ((from = document.find("<style", from)) != std::string_view::npos) {
        std::size_t after = from + 6;
        if (after < document.size() &&
            (document[after] == '>' || std::isspace(static_cast<unsigned char>(document[after])))) {
            if (found) throw Failure{"index.html has more than one inline style element"};
            std::size_t open_end = document.find('>', after);
            if (open_end == std::string_view::npos) break;
            std::size_t close = document.find("</style>", open_end + 1);
            if (close == std::string_view::npos) break;
            found = document.substr(open_end + 1, close - open_end - 1);
            from = close;
        } else {
            from = after;
        }
    }
    if (!found) throw Failure{"index.html has no complete inline style element"};
    return *found;
}

std::string sha256_base64(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                          sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest,
                      sodium_base64_VARIANT_ORIGINAL);
    return encoded;
}

std::string brotli(std::string_view bytes, const std::string& what) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) throw Failure{what + " is too large to compress"};
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw Failure{"Could not compress " + what};
    }
    out.resize(size);
    return out;
}

struct Asset {
    std::string path;
    std::string mime;
    std::string compressed;
    std::size_t served_size;
};

// Paths, MIME types and the base64 hash are plain ASCII (the script name is checked above).
std::string cpp_literal(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string generate(const std::vector<Asset>& assets, const std::string& style_hash) {
    std::ostringstream out;
    out << "// Generated by tools/embed_assets from web/dist; do not edit.\n"
        << "#include \"shell/embedded_assets.hpp\"\n\n"
        << "namespace vantorel::shell {\nnamespace {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "const unsigned char asset_" << i << "[] = {";
        const std::string& bytes = assets[i].compressed;
        for (std::size_t b = 0; b < bytes.size(); ++b) {
            if (b % 24 == 0) out << "\n";
            out << static_cast<unsigned>(static_cast<unsigned char>(bytes[b])) << ',';
        }
        out << "\n};\n";
    }
    out << "const EmbeddedAsset table[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "    {" << cpp_literal(assets[i].path) << ", " << cpp_literal(assets[i].mime) << ", asset_"
            << i << ", sizeof asset_" << i << ", " << assets[i].served_size << "u},\n";
    }
    out << "};\n}  // namespace\n\n"
        << "std::span<const EmbeddedAsset> embedded_assets() { return table; }\n"
        << "std::string_view embedded_style_hash() { return " << cpp_literal(style_hash) << "; }\n\n"
        << "}  // namespace vantorel::shell\n";
    return out.str();
}

void write_if_changed(const fs::path& output, const std::string& text) {
    std::error_code error;
    if (fs::exists(output, error)) {
        std::ifstream in(output, std::ios::binary);
        std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (old == text) return;
    }
    fs::create_directories(output.parent_path(), error);
    fs::path temporary = output;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) throw Failure{"Could not write " + temporary.string()};
    }
    fs::rename(temporary, output, error);
    if (error) throw Failure{"Could not replace " + output.string() + ": " + error.message()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_assets <dist folder> <output .cpp>\n";
        return 1;
    }
    try {
        if (sodium_init() < 0) throw Failure{"libsodium could not be initialised"};
        fs::path dist = argv[1];
        std::string document = read_file(dist / "index.html", document_limit);
        std::string script_name = only_script(dist / "assets");
        if (document.find("/assets/" + script_name + "\"") == std::string::npos) {
            throw Failure{"index.html does not load /assets/" + script_name};
        }
        std::string script = read_file(dist / "assets" / script_name, script_limit);
        std::string style_hash = sha256_base64(inline_style(document));

        std::vector<Asset> assets;
        assets.push_back({"/assets/" + script_name, "text/javascript",
                          brotli(script, script_name), script.size()});
        assets.push_back({"/index.html", "text/html", brotli(document, "index.html"),
                          document.size()});
        write_if_changed(argv[2], generate(assets, style_hash));
    } catch (const Failure& failure) {
        std::cerr << "embed_assets: " << failure.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
