/* The command-line conventions the three tools share: one option parser
 * (short and long options, "--opt=value" and "--opt value", "--" ends the
 * options, "-" is an operand), number parsing, and one-line messages on
 * standard error as "TOOL: message".
 *
 * Exit codes: 0 success, 1 error (nothing usable was made), 2 done but the
 * input was damaged (what could be read was still written).
 * Main thread only; nothing here allocates after parsing. */
#ifndef VELK_TOOLS_COMMON_CLI_H
#define VELK_TOOLS_COMMON_CLI_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velktool {

enum ExitCode { ExitOk = 0, ExitError = 1, ExitDamaged = 2 };

enum class Value { None, Required, Optional /* only as --opt=value */ };

struct OptionSpec {
    const char *Long; // without the leading "--"
    char Short;       // 0 = long only
    Value Takes;
    int Id; // returned by Next(); must be positive
};

class OptionParser {
  public:
    OptionParser(const char *tool, std::span<const OptionSpec> options, int argc, char **argv);

    /* The next option's Id with its value (empty when none was given), 0
     * when all arguments are read, or -1 after an error message. Operands
     * are collected on the way. */
    int Next(std::string &value);
    /* The option as the user wrote it, for messages ("--frames"). */
    const std::string &Current() const { return current_; }
    const std::vector<std::string> &Operands() const { return operands_; }

  private:
    int Error(const std::string &message);
    const char *tool_;
    std::span<const OptionSpec> options_;
    int argc_;
    char **argv_;
    int next_ = 1;
    bool onlyOperands_ = false;
    std::string shortRest_; // remaining letters of a group such as -qj
    std::string current_;
    std::vector<std::string> operands_;
};

/* Prints "tool: message" on standard error and returns ExitError. */
int Fail(const char *tool, const std::string &message);
/* Prints "tool: message" on standard error. */
void Warn(const char *tool, const std::string &message);

/* Decimal unsigned integer up to max, no sign, no trailing text. */
bool ParseUnsigned(const std::string &text, uint64_t max, uint64_t *value);
/* A non-negative decimal number ("1.5"); no sign, no exponent. */
bool ParseSeconds(const std::string &text, double *value);

} // namespace velktool

#endif
