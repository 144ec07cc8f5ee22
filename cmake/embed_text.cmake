# Writes INPUT's bytes into OUTPUT as `vantorel::embedded_builtin_config()`.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from config/builtin-config.json; do not edit.\n#include <string_view>\nnamespace vantorel {\nnamespace {\nconstexpr unsigned char data[] = {${bytes} 0x00};\n}\nstd::string_view embedded_builtin_config() {\n    return {reinterpret_cast<const char*>(data), sizeof(data) - 1};\n}\n}  // namespace vantorel\n")
