/* JSON output of the tools: one nlohmann::json object per run, written as
 * one line on standard output; keys are camelCase in every tool. */
#ifndef VELK_TOOLS_COMMON_JSON_H
#define VELK_TOOLS_COMMON_JSON_H

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace velktool {

using Json = nlohmann::ordered_json;

/* Prints the object and a newline; invalid UTF-8 in names is replaced. */
inline bool PrintJson(const Json &j) {
    const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::fprintf(stdout, "%s\n", text.c_str()) >= 0 && std::fflush(stdout) == 0;
}

} // namespace velktool

#endif
