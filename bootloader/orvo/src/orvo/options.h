// Command-line option parsing driven by a table of option declaration strings.
//
// Each option is described by one string: an optional leading "-" hides it from
// the synopsis; character 1 is the short option character (blank or
// non-printable for a long-only option); character 2 is the value kind ("|" or
// absent: none, ":" required, "?" optional, "+" required list, "*" optional
// list); the long name follows up to the first blank, and the rest is the value
// description shown in the synopsis, e.g. "t:timeout <ms>".
//
// The parser allocates nothing: every value it returns points into the caller's
// argument words, and the table is borrowed for the parser's whole life.
#ifndef ORVO_OPTIONS_H
#define ORVO_OPTIONS_H

#include <cstddef>
#include <iosfwd>

// True for NUL, whitespace or a non-printable character: no usable short option.
bool isNullOpt(char c);
// True for a missing word or the word "--" exactly.
bool isEndOpts(const char *word);
// True when the word begins with "-".
bool isOption(const char *word);
// Case-insensitive keyword match of `attempt` against `src`, comparing at most
// `len` characters (no limit when `len` is 0) and stopping at a blank in
// `attempt`: 0 no match, 1 `attempt` is a prefix of `src`, 2 exact match.
int kwdmatch(const char *src, const char *attempt, int len = 0);

// A light view of one option declaration string.
class OptionSpec
{
public:
    // Room for one formatted synopsis item, terminating NUL included.
    static constexpr size_t kFormatBufferSize = 256;
    // Stands in for a missing declaration string.
    static const char NULL_spec[];

    OptionSpec(const char *decl = nullptr);

    // The string as stored in the table, hidden marker included.
    operator const char *() const { return m_hidden ? m_text - 1 : m_text; }

    unsigned char OptChar() const { return static_cast<unsigned char>(m_text[0]); }
    // Character 3 and everything after it, or null without a long name.
    const char *LongOpt() const;

    bool isHiddenOpt() const { return m_hidden; }
    bool isNoArg() const { return argKind() == '|' || argKind() == '\0'; }
    bool isValRequired() const { return argKind() == ':' || argKind() == '+'; }
    bool isValOptional() const { return argKind() == '?' || argKind() == '*'; }
    bool isList() const { return argKind() == '+' || argKind() == '*'; }
    bool isValTaken() const { return isValRequired() || isValOptional(); }
    bool isNULL() const { return m_text == nullptr || m_text == NULL_spec; }

    // Reports a malformed declaration on standard error, prefixed with
    // `programName`; returns the number of errors found (0 or 1).
    unsigned isSyntaxError(const char *programName) const;

    // Writes the synopsis item ("[-t|--timeout <ms>]") into `buf`, which holds
    // `bufSize` characters, and returns its length. An item that does not fit
    // is cut short so that the text always ends with a NUL inside `buf`.
    size_t Format(char *buf, size_t bufSize) const;

private:
    void CheckHidden();
    char argKind() const { return m_text[0] != '\0' ? m_text[1] : '\0'; }
    // The value description, or null when the string has none.
    const char *valueDescription() const;

    bool m_hidden;
    const char *m_text;
};

// A source of argument words.
class OptIter
{
public:
    virtual ~OptIter();
    // The current word, or null when there is none.
    virtual const char *curr() = 0;
    // Advances past the current word.
    virtual void next() = 0;
    // The current word, then advances.
    virtual const char *operator()();
};

// A source of argument words that can start over.
class OptIterRwd : public OptIter
{
public:
    ~OptIterRwd() override;
    const char *curr() override = 0;
    void next() override = 0;
    const char *operator()() override = 0;
    virtual void rewind() = 0;
};

// Walks `count` words of an argument vector; a null word also ends the walk.
class OptArgvIter : public OptIterRwd
{
public:
    OptArgvIter(int count, const char *const *argv);
    ~OptArgvIter() override;

    const char *curr() override;
    void next() override;
    const char *operator()() override;
    void rewind() override;

    // The number of words consumed so far, i.e. the index of the first word
    // not yet consumed.
    int index() const { return m_index; }

private:
    bool atEnd() const;

    int m_index;
    int m_count;
    const char *const *m_argv;
};

// Parses options described by a null-terminated table of declaration strings.
class Options
{
public:
    // Return codes of operator() besides an option character.
    static constexpr int EndOfOptions = 0;
    static constexpr int UnmatchedShortOption = -1;
    static constexpr int UnmatchedLongOption = -2;
    static constexpr int AmbiguousLongOption = -3;

    // Reports every bad table entry on standard error and exits the process
    // with status 127 when there is any.
    Options(const char *name, const char *const *optv);
    virtual ~Options();

    // Returns the next option's character with its value in `optValue` (null
    // when it has none), or one of the codes above. Messages for bad options go
    // to standard error.
    int operator()(OptIter &iter, const char *&optValue);

    // Writes the wrapped one-paragraph synopsis, ending with `trailer`.
    void usage(std::ostream &os, const char *trailer) const;

    // Strict parsing, for a program whose users must not have one option taken for
    // another: no kind of option is guessed from the other, a single-dash word is
    // refused whole when any of its letters is no short option (before any of it is
    // returned), and the message for an unknown or ambiguous option names the long
    // options meant when some are close. Off after construction.
    void setStrict(bool strict) { m_strict = strict; }

private:
    unsigned check_syntax() const;
    const char *match_opt(char opt) const;
    const char *match_longopt(const char *opt, int len, int &ambiguous) const;
    int parse_opt(OptIter &iter, const char *&optValue);
    int parse_longopt(OptIter &iter, const char *&optValue);

    bool hasSpecs() const { return m_specs != nullptr && m_specs[0] != nullptr; }
    bool isClusterOpen() const { return m_clusterPos != nullptr && *m_clusterPos != '\0'; }
    int guessLongOpt(OptIter &iter, const char *&optValue);
    int guessShortOpt(OptIter &iter, const char *&optValue);
    bool mayGuess() const { return !m_noGuess && !m_strict; }
    int checkStrictCluster(const char *word, const char *&optValue);
    void writeSuggestions(const char *name, size_t length) const;

    const char *m_programName;
    const char *const *m_specs;
    const char *m_clusterPos;
    bool m_quiet;
    bool m_noGuess;
    bool m_strict;
};

#endif
