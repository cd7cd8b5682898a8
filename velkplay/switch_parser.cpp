/* Switch forms, negations and the switch table. Everything scans only the
 * text outside double quotes, so quoted movie names are never read as
 * switches. */
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <numeric>

#include "velkplay/command_line.h"
#include "velkplay/player_settings.h"

namespace velk {

namespace {

// Stands for "not found" in the searches below, for std::string and std::string_view alike.
constexpr size_t npos = std::string::npos;
// Longest text accepted from the quick play callback; ParseSwitches cuts anything beyond it.
constexpr size_t kQuickPlayMaxChars = 256;
/* Digits beyond this stop adding precision; keeps the arithmetic exact. */
constexpr uint64_t kRationalLimit = uint64_t(1) << 40;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
char Lower(char c) {
    return char(std::tolower(static_cast<unsigned char>(c)));
}

/* "/" and the letter at i (letter given in lower case). */
bool SwitchAt(std::string_view b, size_t i, char letter) {
    // Reads b[i] unchecked, so i must be inside the text; only the letter's position is tested
    // here.
    return b[i] == '/' && i + 1 < b.size() && Lower(b[i + 1]) == letter;
}

/* A number starts at j: a digit, or "-" and a digit. */
bool NumberStart(std::string_view b, size_t j) {
    return j < b.size() &&
           (IsDigit(b[j]) || (b[j] == '-' && j + 1 < b.size() && IsDigit(b[j + 1])));
}

/* A flag ends at j: end of text or a character up to "/". */
bool FlagEnd(std::string_view b, size_t j) {
    // The range up to "/" takes in the space, the double quote and "-", so "/z/s" holds two flags
    // while "/z5" holds none. The unsigned cast keeps bytes from 0x80 up above "/" instead of
    // negative.
    return j >= b.size() || static_cast<unsigned char>(b[j]) <= '/';
}

/* Decimal integer at j (sign included), saturated to 32 bits; returns its end. */
size_t ReadNumber(std::string_view b, size_t j, int32_t *value) {
    // Reads b[j] unchecked: callers test NumberStart first.
    bool negative = false;
    if (b[j] == '-') {
        negative = true;
        j++;
    }
    int64_t v = 0;
    // Capping at 2^32 on each digit keeps v * 10 far from overflow, yet leaves the value outside
    // 32 bits so the clamp below still sees it. "99999999999" is read to its last digit and gives
    // 2147483647.
    for (; j < b.size() && IsDigit(b[j]); j++)
        v = std::min<int64_t>(v * 10 + (b[j] - '0'), 1LL << 32);
    v = negative ? -v : v;
    *value = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    return j;
}

// Sign and size are held apart so that both terms can stay unsigned; 0/1 is the starting value.
struct Fraction {
    uint64_t Num = 0, Den = 1;
    bool Negative = false;
};

void Reduce(Fraction &f) {
    // A zero denominator becomes 1, which is also how a zero divisor from ReadRational ends up.
    // Zero over anything reduces to 0/1, because gcd(0, Den) is Den.
    if (f.Den == 0) f.Den = 1;
    const uint64_t g = std::gcd(f.Num, f.Den);
    if (g > 1) {
        f.Num /= g;
        f.Den /= g;
    }
}

/* Keeps both terms below the limit by dropping precision equally. */
void Bound(Fraction &f) {
    while (f.Num >= kRationalLimit || f.Den >= kRationalLimit) {
        // Rounding up keeps a nonzero numerator from falling to zero, and the denominator never
        // drops below 1.
        f.Num = (f.Num + 1) / 2;
        f.Den = std::max<uint64_t>((f.Den + 1) / 2, 1);
    }
}

/* "-", digits, "." and digits; reduced once the number is read (reducing
 * between digits would lose the scale of the fraction digits). */
size_t ReadDecimal(std::string_view b, size_t j, Fraction &f) {
    if (j < b.size() && b[j] == '-') {
        f.Negative = true;
        j++;
    }
    // Digits past the limit are still stepped over, so the returned position is the end of the
    // whole number.
    for (; j < b.size() && IsDigit(b[j]); j++)
        if (f.Num < kRationalLimit) f.Num = f.Num * 10 + uint64_t(b[j] - '0');
    if (j < b.size() && b[j] == '.') {
        for (j++; j < b.size() && IsDigit(b[j]); j++) {
            // Both terms must grow together: each digit accepted multiplies the two by ten.
            // "12.50" becomes 1250/100 and then 25/2.
            if (f.Num < kRationalLimit && f.Den < kRationalLimit) {
                f.Num = f.Num * 10 + uint64_t(b[j] - '0');
                f.Den *= 10;
            }
        }
    }
    Reduce(f);
    return j;
}

/* Rational at j: decimal, optionally ";" and a decimal that divides it. */
size_t ReadRational(std::string_view b, size_t j, int32_t *numerator, int32_t *denominator) {
    Fraction f;
    j = ReadDecimal(b, j, f);
    if (j < b.size() && b[j] == ';') {
        Fraction d;
        j = ReadDecimal(b, j + 1, d);
        Fraction q;
        // Dividing by d is multiplying by its inverse. "24;1.001" has f = 24/1 and d = 1001/1000,
        // which gives 24000/1001. A zero or absent divisor makes m zero, and Reduce turns that
        // into 1, so "5;0" reads as 5/1.
        const unsigned __int128 n = (unsigned __int128)f.Num * d.Den;
        const unsigned __int128 m = (unsigned __int128)f.Den * d.Num;
        /* The terms stay below 2^80 here; scale into 64 bits before reducing. */
        unsigned __int128 nn = n, mm = m;
        // Both terms are halved together to hold the ratio. Rounding up means a nonzero term can't
        // vanish.
        while (nn >> 63 || mm >> 63) {
            nn = (nn + 1) / 2;
            mm = mm / 2 + (mm & 1);
        }
        q.Num = uint64_t(nn);
        q.Den = uint64_t(mm);
        q.Negative = f.Negative != d.Negative;
        f = q;
        Reduce(f);
    }
    Bound(f);
    // Halving in Bound can leave a common factor, hence the second reduction.
    Reduce(f);
    // Bound has left Num below 2^40, so the cast to a signed type can't change it.
    const int64_t num = std::min<int64_t>(int64_t(f.Num), INT32_MAX);
    *numerator = int32_t(f.Negative ? -num : num);
    *denominator = int32_t(std::min<uint64_t>(f.Den, INT32_MAX));
    return j;
}

// What may follow the letter. The "OrFlag" forms try the number first and accept the bare letter
// only when no number starts there.
enum class Form { Flag, Number, NumberOrFlag, Rational, RationalOrFlag };

/* Length of a switch of this form at i, or 0. */
size_t MatchAt(std::string_view b, size_t i, char letter, Form form) {
    // Only measures: the values read go to a and c and are dropped, and the Take functions read
    // them again. For "/l25 x" at 0 the number ends at 4, so the length is 4. A flag's length is
    // 2, leaving the character that ended it in the text.
    if (!SwitchAt(b, i, letter)) return 0;
    const size_t j = i + 2;
    int32_t a, c;
    switch (form) {
    case Form::Flag:
        return FlagEnd(b, j) ? 2 : 0;
    case Form::Number:
        return NumberStart(b, j) ? ReadNumber(b, j, &a) - i : 0;
    case Form::NumberOrFlag:
        if (NumberStart(b, j)) return ReadNumber(b, j, &a) - i;
        return FlagEnd(b, j) ? 2 : 0;
    case Form::Rational:
        return NumberStart(b, j) ? ReadRational(b, j, &a, &c) - i : 0;
    case Form::RationalOrFlag:
        if (NumberStart(b, j)) return ReadRational(b, j, &a, &c) - i;
        return FlagEnd(b, j) ? 2 : 0;
    }
    return 0;
}

/* First occurrence outside quotes; sets *length. */
size_t Find(std::string_view b, char letter, Form form, size_t *length) {
    // An unclosed quote hides everything after it. When nothing matches, *length is not set, so
    // callers test for npos before using it.
    bool quoted = false;
    for (size_t i = 0; i < b.size(); i++) {
        if (b[i] == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (const size_t n = MatchAt(b, i, letter, form)) {
                *length = n;
                return i;
            }
        }
    }
    return npos;
}

// Removes the first match only. A repeat of the same flag stays in b, and the closing check in
// ParseSwitches then finds its "/" and answers Unusable.
bool TakeFlag(std::string &b, char letter) {
    size_t n;
    const size_t at = Find(b, letter, Form::Flag, &n);
    if (at == npos) return false;
    b.erase(at, n);
    return true;
}

bool TakeNumber(std::string &b, char letter, int32_t *value) {
    size_t n;
    const size_t at = Find(b, letter, Form::Number, &n);
    if (at == npos) return false;
    // The value has to be read before the erase, since at refers to the text as it was searched.
    // Without a match *value keeps what the caller had in it.
    ReadNumber(b, at + 2, value);
    b.erase(at, n);
    return true;
}

bool TakeRational(std::string &b, char letter, int32_t *numerator, int32_t *denominator) {
    size_t n;
    const size_t at = Find(b, letter, Form::Rational, &n);
    if (at == npos) return false;
    // Leaves both outputs alone when the switch is absent, which lets ParseSwitches pass settings
    // fields directly.
    ReadRational(b, at + 2, numerator, denominator);
    b.erase(at, n);
    return true;
}

/* Number, else flag: 1 number taken, 2 flag taken, 0 none. */
int TakeNumberOrFlag(std::string &b, char letter, int32_t *value) {
    size_t n;
    const size_t at = Find(b, letter, Form::NumberOrFlag, &n);
    if (at == npos) return 0;
    // Decided before the erase, which would put other text at this position.
    const bool number = NumberStart(b, at + 2);
    if (number) ReadNumber(b, at + 2, value);
    b.erase(at, n);
    return number ? 1 : 2;
}

int TakeRationalOrFlag(std::string &b, char letter, int32_t *numerator, int32_t *denominator) {
    size_t n;
    const size_t at = Find(b, letter, Form::RationalOrFlag, &n);
    if (at == npos) return 0;
    const bool rational = NumberStart(b, at + 2);
    if (rational) ReadRational(b, at + 2, numerator, denominator);
    b.erase(at, n);
    return rational ? 1 : 2;
}

bool QuotedAt(std::string_view b, size_t end) {
    // An odd number of quotes before end means that end lies inside a quoted part.
    return std::count(b.begin(), b.begin() + std::ptrdiff_t(end), '"') % 2 != 0;
}

/* Deletes every switch of the letter before end (outside quotes), with its
 * value; returns the characters removed. */
size_t DeleteEarlier(std::string &b, size_t end, char letter) {
    size_t removed = 0;
    bool quoted = false;
    // i stays put after a deletion, because the next text has moved to it. end shrinks by the same
    // amount and so keeps marking the same character.
    for (size_t i = 0; i < end;) {
        if (b[i] == '"') {
            quoted = !quoted;
            i++;
            continue;
        }
        if (quoted || !SwitchAt(b, i, letter) || i + 1 >= end) {
            i++;
            continue;
        }
        size_t k = i + 2;
        // A quoted value goes up to its closing quote, spaces included, but never past end. An
        // unquoted one stops at a space or the next "/".
        if (k < end && b[k] == '"') {
            const size_t close = b.find('"', k + 1);
            k = close == npos || close >= end ? end : close + 1;
        } else {
            while (k < end && b[k] != ' ' && b[k] != '/') k++;
        }
        b.erase(i, k - i);
        end -= k - i;
        removed += k - i;
    }
    return removed;
}

} // namespace

void ApplyNegations(std::string &b) {
    bool quoted = false;
    for (size_t i = 0; i < b.size(); i++) {
        if (b[i] == '"') quoted = !quoted;
        // A negation reaches back only, so a switch of the same letter written after it survives.
        // "/-" before something other than a letter is left in place.
        if (quoted || b[i] != '/' || i + 1 >= b.size() || b[i + 1] != '-') continue;
        if (i + 2 == b.size()) {
            b.erase(i);
            return;
        }
        const char letter = b[i + 2];
        if (!std::isalpha(static_cast<unsigned char>(letter))) continue;
        // With "/x10 /-x" i is 5: four characters go, i becomes 1, and erasing the three of "/-x"
        // leaves a single space.
        i -= DeleteEarlier(b, i, Lower(letter));
        b.erase(i, 3);
        /* A deleted value may have held a quote: recount, then look again at
         * what moved into place. */
        quoted = QuotedAt(b, i);
        // Cancels the loop's i++. At i = 0 the unsigned value wraps and the increment brings it
        // back to 0.
        i--;
    }
}

bool IsSwitchElement(std::string_view t) {
    if (t.empty()) return false;
    // Every pass consumes one whole switch, so a chain such as "/z/l3" counts as one element.
    // Paths mostly fail early: "/home" needs a number after "h".
    for (size_t i = 0; i < t.size();) {
        if (t[i] != '/' || i + 1 >= t.size()) return false;
        const char c = Lower(t[i + 1]);
        size_t j = i + 2;
        int32_t a, d;
        if (c == '-') {
            if (j >= t.size() || !std::isalpha(static_cast<unsigned char>(t[j]))) return false;
            j++;
        } else if (std::string_view("!zsqjrcngpk").find(c) != npos) {
        } else if (c == 'l') {
            if (NumberStart(t, j)) j = ReadNumber(t, j, &a);
        } else if (c == 'f') {
            if (NumberStart(t, j)) j = ReadRational(t, j, &a, &d);
        } else if (std::string_view("#tmeuiaxydb").find(c) != npos) {
            if (!NumberStart(t, j)) return false;
            j = ReadNumber(t, j, &a);
        } else if (c == 'w' || c == 'h') {
            if (!NumberStart(t, j)) return false;
            j = ReadRational(t, j, &a, &d);
        } else {
            return false;
        }
        // Nothing but another switch may follow, so "/zoo" is refused although "z" is a flag.
        if (j < t.size() && t[j] != '/') return false;
        i = j;
    }
    return true;
}

LineStatus ParseSwitches(std::string &b, PlayerSettings &s, int32_t desktopWidth,
                         int32_t desktopHeight, QuickPlayReader quickPlay, void *context) {
    // Has to come first: later steps remove switches from b as they apply them, and a negation
    // could no longer cancel them.
    ApplyNegations(b);

    // The flag is removed even when there is no callback, otherwise its "/" would make the line
    // Unusable below.
    if (TakeFlag(b, '!') && quickPlay) {
        std::string more = quickPlay(context);
        if (more.size() > kQuickPlayMaxChars) more.resize(kQuickPlayMaxChars);
        if (!more.empty()) {
            b += ' ';
            b += more;
        }
        // Returns before any setting is touched, though b has already changed.
        if (b.size() > CommandBufferCapacity) return LineStatus::TooLong;
    }

    int32_t v = 0;
    if (int got = TakeNumberOrFlag(b, 'l', &v)) s.LoopCount = got == 1 ? uint32_t(v) : 0;
    if (TakeNumber(b, '#', &v)) s.ParentWindow = v;
    int32_t num = 0, den = 0;
    if (int got = TakeRationalOrFlag(b, 'f', &num, &den)) {
        if (got == 2) num = den = 0;
        s.RateNumerator = num;
        s.RateDenominator = den;
        // "/f" alone stores 0/0 and sets the flag. "/f29.97" stores 2997/100 and sets it too,
        // while "/f-1" stores -1/1 without it.
        if (got == 2 || (num != -1 && den != -1)) s.OpenFlagsSetting |= UseFrameRate;
    }
    if (TakeNumber(b, 't', &v)) {
        s.SoundTrack = v;
        if (v) s.OpenFlagsSetting |= UseTracks;
    }
    if (TakeNumber(b, 'm', &v)) {
        s.ReadRate = v;
        if (v) s.OpenFlagsSetting |= UseReadRate;
    }
    if (TakeNumber(b, 'e', &v)) {
        s.BufferRequest = v;
        // Here -1 is the value that leaves the flag unset; zero sets it, unlike in the two
        // switches above.
        if (v != -1) s.OpenFlagsSetting |= UseReadBufferSize;
    }
    if (TakeNumber(b, 'u', &v)) s.DisabledControls = v;
    if (TakeNumber(b, 'i', &v)) {
        // Two settings share one number: "/i102" gives style 2 and AlwaysOnTop.
        s.WindowStyle = v % 100;
        s.AlwaysOnTop = v / 100 != 0;
    }
    if (TakeFlag(b, 'z')) s.UseWaveOut = true;
    if (TakeFlag(b, 's')) s.ShowSummary = true;
    if (TakeFlag(b, 'q')) s.ShowStatistics = true;
    if (TakeFlag(b, 'j')) s.IgnoreFocus = true;
    if (TakeFlag(b, 'r')) {
        s.BlackBackground = true;
        // Must stay after "/i", whose style it replaces.
        s.WindowStyle = 2;
    }
    if (TakeFlag(b, 'c')) s.HideCursor = true;
    if (TakeFlag(b, 'n')) s.OpenFlagsSetting |= NeverSkip;
    if (TakeFlag(b, 'g')) s.OpenFlagsSetting |= NoInitialFill;
    if (TakeFlag(b, 'p')) s.OpenFlagsSetting |= Preload;
    if (TakeFlag(b, 'k')) s.OpenFlagsSetting |= NoThreads;
    if (TakeNumber(b, 'a', &v)) {
        // "/a103" sets Grayscale and scale mode 3. The old mode bits are cleared first, since OR
        // alone would mix two modes.
        if (v / 100 == 1) s.OpenFlagsSetting |= Grayscale;
        const uint32_t mode = uint32_t(std::clamp(v % 100, 0, 7));
        s.OpenFlagsSetting = (s.OpenFlagsSetting & ~ScaleModeMask) | (mode << ScaleModeShift);
    }
    if (TakeNumber(b, 'x', &v)) s.PosX = v;
    if (TakeNumber(b, 'y', &v)) s.PosY = v;
    TakeRational(b, 'w', &s.WidthNumerator, &s.WidthDenominator);
    TakeRational(b, 'h', &s.HeightNumerator, &s.HeightDenominator);
    bool screenFromMode = false;
    if (TakeNumber(b, 'd', &v)) {
        uint32_t w, h, depth;
        // A value that is turned down has still been removed from b, and the screen size then
        // comes from the desktop.
        if (DisplayModeFromValue(v, &w, &h, &depth)) {
            s.DisplayFlags |= DisplayChangeMode;
            s.ScreenWidth = int32_t(w);
            s.ScreenHeight = int32_t(h);
            s.ModeWidth = w;
            s.ModeHeight = h;
            s.ModeDepth = depth;
            screenFromMode = true;
        }
    }
    if (TakeNumber(b, 'b', &v) && v >= 0 && v <= 10) s.DisplayFlags |= uint32_t(v);

    if (!screenFromMode) {
        s.ScreenWidth = desktopWidth;
        s.ScreenHeight = desktopHeight;
    }

    // All known switches are gone by now, so a "/" outside quotes is a leftover, and a movie path
    // containing one passes only when quoted. Settings applied above remain in s when Unusable is
    // returned.
    bool quoted = false;
    for (char c : b) {
        if (c == '"')
            quoted = !quoted;
        else if (c == '/' && !quoted)
            return LineStatus::Unusable;
    }
    NameList probe{b, {}};
    if (!probe.HasMore()) return LineStatus::Unusable;
    return LineStatus::Ok;
}

} // namespace velk
