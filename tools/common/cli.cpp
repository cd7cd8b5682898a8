/*
 * Turns argv into a sequence of option ids and a list of operands, and supplies the tools' number
 * parsing and error output. Next is called until it returns 0 or -1; between calls the parser
 * remembers its place in argv, the unread letters of a short group and whether "--" was seen. The
 * operand list is complete only after 0. The number parsers write their result only on success.
 */
#include "tools/common/cli.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velktool {

OptionParser::OptionParser(const char *tool, std::span<const OptionSpec> options, int argc,
                           char **argv)
    : tool_(tool), options_(options), argc_(argc), argv_(argv) {}

// Returns -1, not Fail's exit code, because 1 could be an option's Id.
int OptionParser::Error(const std::string &message) {
    Fail(tool_, message + " (see --help)");
    return -1;
}

int OptionParser::Next(std::string &value) {
    value.clear();
    if (!shortRest_.empty()) {
        // The rest of a group of short options: -qj, or -o's attached value.
        const char letter = shortRest_[0];
        // For -qj4, where j needs a value, one call returns q and the next finds j and takes "4".
        shortRest_.erase(0, 1);
        current_ = std::string("-") + letter;
        for (const OptionSpec &o : options_) {
            if (o.Short != letter) continue;
            if (o.Takes == Value::Required) {
                if (!shortRest_.empty()) {
                    value = shortRest_;
                    shortRest_.clear();
                } else if (next_ < argc_) {
                    // Taken as it stands, even when it begins with a dash.
                    value = argv_[next_++];
                } else {
                    return Error("option " + current_ + " needs a value");
                }
            }
            return o.Id;
        }
        return Error("unknown option " + current_);
    }
    while (next_ < argc_) {
        const std::string arg = argv_[next_++];
        if (onlyOperands_ || arg == "-" || arg.empty() || arg[0] != '-') {
            operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyOperands_ = true;
            continue;
        }
        // A lone "-" is already an operand, so a letter or second dash follows. The recursion goes
        // one level deep, as shortRest_ is now non-empty.
        if (arg[1] != '-') {
            shortRest_ = arg.substr(1);
            return Next(value);
        }
        // Splits at the first '=', so --a=b=c gives the value "b=c".
        const size_t eq = arg.find('=');
        const std::string name =
            arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        current_ = "--" + name;
        for (const OptionSpec &o : options_) {
            if (name != o.Long) continue;
            if (eq != std::string::npos) {
                if (o.Takes == Value::None) return Error("option " + current_ + " takes no value");
                value = arg.substr(eq + 1);
            } else if (o.Takes == Value::Required) {
                if (next_ >= argc_) return Error("option " + current_ + " needs a value");
                value = argv_[next_++];
            }
            return o.Id;
        }
        return Error("unknown option " + current_);
    }
    return 0;
}

int Fail(const char *tool, const std::string &message) {
    Warn(tool, message);
    return ExitError;
}

void Warn(const char *tool, const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
}

bool ParseUnsigned(const std::string &text, uint64_t max, uint64_t *value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying, so v cannot overflow. With max 255, "256" stops at v = 25
        // because (255 - 6) / 10 is 24.
        if (digit > max || v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

bool ParseSeconds(const std::string &text, double *value) {
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
        return false;
    // Keeps out forms strtod would accept, such as "1e5" or "0x10".
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // *end rejects "1.2.3" and a lone ".", where strtod stops early.
    if (errno || *end || !std::isfinite(v) || v < 0) return false;
    *value = v;
    return true;
}

} // namespace velktool
