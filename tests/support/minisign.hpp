// Keys and signatures made by the real `minisign` program, for the update tests: a key pair in a
// temporary folder (no password), and signatures over given bytes in its default prehashed mode
// or its legacy mode. Every failure of the program throws, so a fixture never hands a test a
// signature that was not made.
#pragma once

#include <string>

#include "support/temp_dir.hpp"

namespace vantorel::testing {

class MinisignKey {
public:
    MinisignKey();

    // The public key file (comment line and key line) and its base64, the configuration's form.
    const std::string& public_key_text() const { return public_key_text_; }
    std::string public_key_base64() const;

    // The signature file's text over `bytes`.
    std::string sign(const std::string& bytes, bool legacy = false,
                     const std::string& trusted_comment = "timestamp:1767225600") const;
    std::string sign_base64(const std::string& bytes, bool legacy = false) const;

private:
    TempDir dir_;
    std::string public_key_text_;
};

// Two keys made once per test process (making a key runs the program), for tests that need the
// updater's key and a stranger's.
const MinisignKey& updater_test_key();
const MinisignKey& other_test_key();

// Standard base64 with "=" fill.
std::string base64(const std::string& bytes);

}  // namespace vantorel::testing
