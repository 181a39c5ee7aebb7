// Option-table parser: short clusters, long names with unambiguous prefixes, and
// guessing one kind of option from the other when the first lookup fails.
#include "orvo/options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace
{
const char kArgKinds[] = "|?:*+";
const char kDefaultValueDescription[] = "<value>";
const unsigned kUsageWidth = 79;
const int kBadTableStatus = 127;
// A strict parser names at most this many long options it thinks were meant; more
// would be no hint at all.
const size_t kMaxSuggestions = 3;
// Names shorter than this are only completed, never corrected: a slip of one or two
// letters in them leaves too little of the name to go by.
const size_t kMinCorrectedLength = 4;
const size_t kMaxEditDistance = 2;
const size_t kMaxCorrectedLength = 32;

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int foldCase(char c)
{
    return std::tolower(static_cast<unsigned char>(c));
}

const char *skipBlanks(const char *s)
{
    while (isBlank(*s))
    {
        ++s;
    }
    return s;
}

// Length of `s` up to its first blank or its end.
size_t wordLength(const char *s)
{
    size_t n = 0;
    while (s[n] != '\0' && !isBlank(s[n]))
    {
        ++n;
    }
    return n;
}

// Appends to a fixed buffer, silently dropping what does not fit, so that a
// synopsis item can never run past the caller's buffer.
class BoundedText
{
public:
    BoundedText(char *buf, size_t size) : m_buf(buf), m_size(size), m_length(0)
    {
        if (m_size > 0)
        {
            m_buf[0] = '\0';
        }
    }

    void append(const char *s, size_t n)
    {
        while (n-- > 0 && *s != '\0' && m_length + 1 < m_size)
        {
            m_buf[m_length++] = *s++;
        }
        if (m_size > 0)
        {
            m_buf[m_length] = '\0';
        }
    }
    void append(const char *s) { append(s, std::strlen(s)); }
    void append(char c) { append(&c, 1); }

    size_t length() const { return m_length; }

private:
    char *m_buf;
    size_t m_size;
    size_t m_length;
};

// Whether the first `length` characters of `name` begin `longOpt`, case folded.
bool beginsLongName(const char *name, size_t length, const char *longOpt)
{
    if (length == 0 || length > wordLength(longOpt))
    {
        return false;
    }
    for (size_t i = 0; i < length; ++i)
    {
        if (foldCase(name[i]) != foldCase(longOpt[i]))
        {
            return false;
        }
    }
    return true;
}

// The number of single-letter edits (insert, delete, replace, swap of neighbours)
// between two names, case folded; both at most kMaxCorrectedLength long.
size_t editDistance(const char *a, size_t n, const char *b, size_t m)
{
    size_t d[kMaxCorrectedLength + 1][kMaxCorrectedLength + 1];
    for (size_t i = 0; i <= n; ++i)
    {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= m; ++j)
    {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= n; ++i)
    {
        for (size_t j = 1; j <= m; ++j)
        {
            const size_t cost = foldCase(a[i - 1]) == foldCase(b[j - 1]) ? 0 : 1;
            size_t best = d[i - 1][j - 1] + cost;
            best = std::min(best, d[i - 1][j] + 1);
            best = std::min(best, d[i][j - 1] + 1);
            if (i > 1 && j > 1 && foldCase(a[i - 1]) == foldCase(b[j - 2]) && foldCase(a[i - 2]) == foldCase(b[j - 1]))
            {
                best = std::min(best, d[i - 2][j - 2] + 1);
            }
            d[i][j] = best;
        }
    }
    return d[n][m];
}

bool isSlipOf(const char *name, size_t length, const char *longOpt)
{
    const size_t longLength = wordLength(longOpt);
    if (length < kMinCorrectedLength || length > kMaxCorrectedLength || longLength > kMaxCorrectedLength)
    {
        return false;
    }
    return editDistance(name, length, longOpt, longLength) <= kMaxEditDistance;
}

// Restores the two guessing switches when a guess ends.
class GuessScope
{
public:
    GuessScope(bool &quiet, bool &noGuess) : m_quiet(quiet), m_noGuess(noGuess), m_oldQuiet(quiet), m_oldNoGuess(noGuess)
    {
        m_quiet = true;
        m_noGuess = true;
    }
    ~GuessScope()
    {
        m_quiet = m_oldQuiet;
        m_noGuess = m_oldNoGuess;
    }
    GuessScope(const GuessScope &) = delete;
    GuessScope &operator=(const GuessScope &) = delete;

private:
    bool &m_quiet;
    bool &m_noGuess;
    bool m_oldQuiet;
    bool m_oldNoGuess;
};

// The value for an option that takes one and found none in its own word: the
// next word, which a required value takes whatever it looks like and an
// optional value only when it is not an option. Consumed when taken.
const char *takeNextWord(OptIter &iter, bool required)
{
    const char *word = iter.curr();
    if (word == nullptr || (!required && isOption(word)))
    {
        return nullptr;
    }
    iter.next();
    return word;
}

// The option character as handed back to the caller.
int optionCode(const OptionSpec &spec)
{
    return static_cast<signed char>(spec.OptChar());
}
} // namespace

bool isNullOpt(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u == '\0' || std::isspace(u) || !std::isprint(u);
}

bool isEndOpts(const char *word)
{
    return word == nullptr || std::strcmp(word, "--") == 0;
}

bool isOption(const char *word)
{
    return word != nullptr && word[0] == '-';
}

int kwdmatch(const char *src, const char *attempt, int len)
{
    if (src == attempt)
    {
        return 2;
    }
    if (src == nullptr || attempt == nullptr)
    {
        return 0;
    }
    if (*src == '\0' || *attempt == '\0')
    {
        return (*src == '\0' && *attempt == '\0') ? 2 : 0;
    }
    int i = 0;
    for (; (len == 0 || i < len) && attempt[i] != '\0' && !isBlank(attempt[i]); ++i)
    {
        if (foldCase(src[i]) != foldCase(attempt[i]))
        {
            return 0;
        }
    }
    return src[i] == '\0' ? 2 : 1;
}

// ---------------------------------------------------------------------------
// OptionSpec

const char OptionSpec::NULL_spec[] = "";

OptionSpec::OptionSpec(const char *decl) : m_hidden(false), m_text(decl != nullptr ? decl : NULL_spec)
{
    CheckHidden();
}

void OptionSpec::CheckHidden()
{
    if (!m_hidden && m_text[0] == '-')
    {
        m_hidden = true;
        ++m_text;
    }
}

const char *OptionSpec::LongOpt() const
{
    if (m_text[0] == '\0' || m_text[1] == '\0' || m_text[2] == '\0' || isBlank(m_text[2]))
    {
        return nullptr;
    }
    return m_text + 2;
}

const char *OptionSpec::valueDescription() const
{
    if (m_text[0] == '\0')
    {
        return nullptr;
    }
    // Character 2 is never a blank in a valid string, so searching from it
    // finds the blank after the long name, or the one that replaces it.
    const char *blank = m_text + 1;
    while (*blank != '\0' && !isBlank(*blank))
    {
        ++blank;
    }
    if (*blank == '\0')
    {
        return nullptr;
    }
    const char *description = skipBlanks(blank);
    return *description != '\0' ? description : nullptr;
}

unsigned OptionSpec::isSyntaxError(const char *programName) const
{
    if (m_text[0] == '\0')
    {
        std::cerr << programName << ": empty option specifier." << std::endl;
        std::cerr << "\tmust be at least 1 character long." << std::endl;
        return 1;
    }
    if (m_text[1] != '\0' && std::strchr(kArgKinds, m_text[1]) == nullptr)
    {
        std::cerr << programName << ": bad option specifier \"" << m_text << "\"." << std::endl;
        std::cerr << "\t2nd character must be in the set \"" << kArgKinds << "\"." << std::endl;
        return 1;
    }
    return 0;
}

size_t OptionSpec::Format(char *buf, size_t bufSize) const
{
    BoundedText out(buf, bufSize);
    const bool hasShort = !isNullOpt(static_cast<char>(OptChar()));
    const char *longOpt = LongOpt();
    if (m_hidden || (!hasShort && longOpt == nullptr))
    {
        return out.length();
    }
    out.append('[');
    if (hasShort)
    {
        out.append('-');
        out.append(m_text[0]);
    }
    if (hasShort && longOpt != nullptr)
    {
        out.append('|');
    }
    if (longOpt != nullptr)
    {
        out.append("--");
        out.append(longOpt, wordLength(longOpt));
    }
    if (isValTaken())
    {
        const char *description = valueDescription();
        out.append(' ');
        if (isValOptional())
        {
            out.append('[');
        }
        out.append(description != nullptr ? description : kDefaultValueDescription);
        if (isList())
        {
            out.append(" ...");
        }
        if (isValOptional())
        {
            out.append(']');
        }
    }
    out.append(']');
    return out.length();
}

// ---------------------------------------------------------------------------
// Iterators

OptIter::~OptIter() {}

const char *OptIter::operator()()
{
    const char *word = curr();
    next();
    return word;
}

OptIterRwd::~OptIterRwd() {}

OptArgvIter::OptArgvIter(int count, const char *const *argv) : m_index(0), m_count(count), m_argv(argv) {}

OptArgvIter::~OptArgvIter() {}

bool OptArgvIter::atEnd() const
{
    return m_index >= m_count || m_argv == nullptr || m_argv[m_index] == nullptr;
}

const char *OptArgvIter::curr()
{
    return atEnd() ? nullptr : m_argv[m_index];
}

void OptArgvIter::next()
{
    if (!atEnd())
    {
        ++m_index;
    }
}

const char *OptArgvIter::operator()()
{
    if (atEnd())
    {
        return nullptr;
    }
    return m_argv[m_index++];
}

void OptArgvIter::rewind()
{
    m_index = 0;
}

// ---------------------------------------------------------------------------
// Options

Options::Options(const char *name, const char *const *optv)
    : m_programName(name != nullptr ? name : OptionSpec::NULL_spec)
    , m_specs(optv)
    , m_clusterPos(nullptr)
    , m_quiet(false)
    , m_noGuess(false)
    , m_strict(false)
{
    const char *slash = std::strrchr(m_programName, '/');
    if (slash != nullptr)
    {
        m_programName = slash + 1;
    }
    if (check_syntax() != 0)
    {
        std::exit(kBadTableStatus);
    }
}

Options::~Options() {}

unsigned Options::check_syntax() const
{
    unsigned errors = 0;
    for (const char *const *entry = m_specs; entry != nullptr && *entry != nullptr; ++entry)
    {
        errors += OptionSpec(*entry).isSyntaxError(m_programName);
    }
    return errors;
}

const char *Options::match_opt(char opt) const
{
    for (const char *const *entry = m_specs; hasSpecs() && *entry != nullptr; ++entry)
    {
        const OptionSpec spec(*entry);
        if (!isNullOpt(static_cast<char>(spec.OptChar())) && spec.OptChar() == static_cast<unsigned char>(opt))
        {
            return *entry;
        }
    }
    return nullptr;
}

const char *Options::match_longopt(const char *opt, int len, int &ambiguous) const
{
    ambiguous = 0;
    const char *partial = nullptr;
    for (const char *const *entry = m_specs; hasSpecs() && *entry != nullptr; ++entry)
    {
        const char *longOpt = OptionSpec(*entry).LongOpt();
        if (longOpt == nullptr)
        {
            continue;
        }
        const int result = kwdmatch(longOpt, opt, len);
        if (result == 2)
        {
            return *entry;
        }
        if (result == 1)
        {
            if (partial != nullptr)
            {
                ambiguous = 1;
                return nullptr;
            }
            partial = *entry;
        }
    }
    return partial;
}

int Options::operator()(OptIter &iter, const char *&optValue)
{
    if (isClusterOpen())
    {
        return parse_opt(iter, optValue);
    }
    const char *word = iter.curr();
    if (isEndOpts(word))
    {
        if (word != nullptr)
        {
            iter.next();
        }
        return EndOfOptions;
    }
    if (!isOption(word))
    {
        return EndOfOptions;
    }
    iter.next();
    if (word[1] == '-')
    {
        m_clusterPos = word + 2;
        return parse_longopt(iter, optValue);
    }
    m_clusterPos = word + 1;
    if (m_strict)
    {
        const int refused = checkStrictCluster(word, optValue);
        if (refused < 0)
        {
            return refused;
        }
    }
    return parse_opt(iter, optValue);
}

// A single-dash word with a letter that is no short option is most likely a long
// option typed with one dash, or a short option that does not exist; either way none
// of it may take effect, so the whole word is looked at before any of it is returned.
int Options::checkStrictCluster(const char *word, const char *&optValue)
{
    const char *text = word + 1;
    for (const char *letter = text; hasSpecs() && *letter != '\0'; ++letter)
    {
        const char *entry = match_opt(*letter);
        if (entry == nullptr)
        {
            std::cerr << m_programName << ": unknown option -";
            if (letter == text)
            {
                std::cerr << text;
            }
            else
            {
                std::cerr << *letter << " in " << word;
            }
            const char *separator = std::strpbrk(text, ":=");
            writeSuggestions(text, separator != nullptr ? static_cast<size_t>(separator - text) : std::strlen(text));
            m_clusterPos = nullptr;
            optValue = letter;
            return UnmatchedShortOption;
        }
        if (OptionSpec(entry).isValTaken())
        {
            // The rest of the word is its value.
            break;
        }
    }
    return 0;
}

// Ends an unknown or ambiguous option's message: "." alone, or the long options that
// `name` begins, else those it misses by a slip of a letter or two.
void Options::writeSuggestions(const char *name, size_t length) const
{
    const char *found[kMaxSuggestions];
    size_t count = 0;
    bool tooMany = false;
    for (int pass = 0; pass < 2 && count == 0 && !tooMany; ++pass)
    {
        for (const char *const *entry = m_specs; hasSpecs() && *entry != nullptr; ++entry)
        {
            const OptionSpec spec(*entry);
            const char *longOpt = spec.LongOpt();
            if (spec.isHiddenOpt() || longOpt == nullptr)
            {
                continue;
            }
            const bool close = pass == 0 ? beginsLongName(name, length, longOpt) : isSlipOf(name, length, longOpt);
            if (!close)
            {
                continue;
            }
            if (count == kMaxSuggestions)
            {
                tooMany = true;
                break;
            }
            found[count++] = longOpt;
        }
    }
    if (count == 0 || tooMany)
    {
        std::cerr << "." << std::endl;
        return;
    }
    std::cerr << "; did you mean ";
    for (size_t i = 0; i < count; ++i)
    {
        if (i > 0)
        {
            std::cerr << (i + 1 == count ? " or " : ", ");
        }
        std::cerr << "--";
        std::cerr.write(found[i], static_cast<std::streamsize>(wordLength(found[i])));
    }
    std::cerr << "?" << std::endl;
}

// A lone "-" opens an empty cluster. It is reported as an unknown short option
// naming the dash itself, and the cluster is closed so that parsing would go on
// with the next word.
int Options::parse_opt(OptIter &iter, const char *&optValue)
{
    if (!hasSpecs())
    {
        return EndOfOptions;
    }
    const char *optPos = m_clusterPos;
    if (*optPos == '\0')
    {
        if (!m_quiet)
        {
            std::cerr << m_programName << ": unknown option \"-\"." << std::endl;
        }
        m_clusterPos = nullptr;
        optValue = optPos;
        return UnmatchedShortOption;
    }
    ++m_clusterPos;

    const char *entry = match_opt(*optPos);
    if (entry == nullptr)
    {
        if (mayGuess())
        {
            const int guessed = guessLongOpt(iter, optValue);
            if (guessed > 0)
            {
                return guessed;
            }
        }
        if (!m_quiet)
        {
            std::cerr << m_programName << ": unknown option -" << *optPos << "." << std::endl;
        }
        optValue = optPos;
        return UnmatchedShortOption;
    }

    const OptionSpec spec(entry);
    if (spec.isNoArg())
    {
        optValue = nullptr;
        return optionCode(spec);
    }
    if (*m_clusterPos != '\0')
    {
        optValue = m_clusterPos;
    }
    else
    {
        optValue = takeNextWord(iter, spec.isValRequired());
        if (optValue == nullptr && spec.isValRequired() && !m_quiet)
        {
            std::cerr << m_programName << ": argument required for -" << *optPos << " option." << std::endl;
        }
    }
    m_clusterPos = nullptr;
    return optionCode(spec);
}

// Reads the rest of the word, from the unmatched character on, as a long
// option; the cluster is left where it was when that fails.
int Options::guessLongOpt(OptIter &iter, const char *&optValue)
{
    const char *saved = m_clusterPos;
    m_clusterPos = saved - 1;
    int result;
    {
        GuessScope guess(m_quiet, m_noGuess);
        result = parse_longopt(iter, optValue);
    }
    if (result <= 0)
    {
        m_clusterPos = saved;
    }
    return result;
}

int Options::parse_longopt(OptIter &iter, const char *&optValue)
{
    if (!hasSpecs())
    {
        return EndOfOptions;
    }
    const char *text = m_clusterPos;
    const char *separator = std::strpbrk(text, ":=");
    const int nameLength = separator != nullptr ? static_cast<int>(separator - text) : 0;
    const char *value = separator != nullptr ? separator + 1 : nullptr;

    int ambiguous = 0;
    const char *entry = match_longopt(text, nameLength, ambiguous);
    if (entry == nullptr)
    {
        if (ambiguous == 0 && mayGuess())
        {
            const int guessed = guessShortOpt(iter, optValue);
            if (guessed > 0)
            {
                return guessed;
            }
        }
        if (!m_quiet)
        {
            std::cerr << m_programName << ": " << (ambiguous != 0 ? "ambiguous" : "unknown") << " option --" << text;
            if (m_strict)
            {
                writeSuggestions(text, separator != nullptr ? static_cast<size_t>(nameLength) : std::strlen(text));
            }
            else
            {
                std::cerr << "." << std::endl;
            }
        }
        optValue = text;
        m_clusterPos = nullptr;
        return ambiguous != 0 ? AmbiguousLongOption : UnmatchedLongOption;
    }

    const OptionSpec spec(entry);
    m_clusterPos = nullptr;
    if (spec.isNoArg())
    {
        if (separator != nullptr && !m_quiet)
        {
            std::cerr << m_programName << ": option --" << spec.LongOpt() << " does NOT take an argument." << std::endl;
        }
        optValue = value;
        return optionCode(spec);
    }
    optValue = value != nullptr ? value : takeNextWord(iter, spec.isValRequired());
    if (optValue == nullptr && spec.isValRequired() && !m_quiet)
    {
        const char *longOpt = spec.LongOpt();
        std::cerr << m_programName << ": argument required for --";
        std::cerr.write(longOpt, static_cast<std::streamsize>(wordLength(longOpt)));
        std::cerr << " option." << std::endl;
    }
    return optionCode(spec);
}

// Reads the same text as a cluster of short options; the position is put back
// when that fails.
int Options::guessShortOpt(OptIter &iter, const char *&optValue)
{
    const char *saved = m_clusterPos;
    int result;
    {
        GuessScope guess(m_quiet, m_noGuess);
        result = parse_opt(iter, optValue);
    }
    if (result <= 0)
    {
        m_clusterPos = saved;
    }
    return result;
}

// Items longer than a line are written whole on a line of their own. The first
// table entry wraps one column early. Each entry is formatted into a fixed
// buffer, so an item of more than kFormatBufferSize - 1 characters shows only
// its first part; that keeps the synopsis free of allocation, and real option
// tables stay far below the limit.
void Options::usage(std::ostream &os, const char *trailer) const
{
    if (!hasSpecs())
    {
        return;
    }
    os << "usage: " << m_programName;
    unsigned column = static_cast<unsigned>(std::strlen(m_programName)) + 7;
    const unsigned margin = column + 1;

    auto place = [&](const char *item, size_t length, unsigned width) {
        // An item with nothing to show would only leave a stray blank.
        if (length == 0)
        {
            return;
        }
        if (column + length + 1 > width)
        {
            os << '\n';
            for (column = 0; column < margin; ++column)
            {
                os << ' ';
            }
        }
        else
        {
            os << ' ';
            ++column;
        }
        os.write(item, static_cast<std::streamsize>(length));
        column += static_cast<unsigned>(length);
    };

    char buf[OptionSpec::kFormatBufferSize];
    for (const char *const *entry = m_specs; *entry != nullptr; ++entry)
    {
        const OptionSpec spec(*entry);
        if (spec.isHiddenOpt())
        {
            continue;
        }
        const size_t length = spec.Format(buf, sizeof buf);
        place(buf, length, entry == m_specs ? kUsageWidth - 1 : kUsageWidth);
    }
    if (trailer != nullptr)
    {
        place(trailer, std::strlen(trailer), kUsageWidth);
    }
    os << std::endl;
}
