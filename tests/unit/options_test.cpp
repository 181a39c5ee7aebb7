/*
 * Runs the command-line option parser, its option specs, its usage text and its word iterator over
 * tables of inputs and compares the results exactly. Parser rows go through runCases, which builds
 * a fresh Options and OptArgvIter for each row, lets parseUntilStop collect the answers up to the
 * first code of zero or below, and then checks stderr, answers and iterator position together. The
 * tests of pointer identity, resuming, program names and an empty table call the parser directly,
 * since such rows cannot express them. Tests that expect messages capture stderr, and each capture
 * has to be closed before the next one starts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "NavrixOptions.h"
#include "orvo/options.h"

namespace
{
// The tool's own option table and trailer, as the driver hands them to the parser.
const char *const *const g_toolOptions = k_optionsDefinition;
const char *const kTrailer = usageTrailer;

// One answer of the parser: the code, and the value for an option (null when
// the option came without one). The value of code 0 is not looked at.
struct Step
{
    int code;
    const char *value;
};

// Lets EXPECT_EQ compare whole vectors of steps. Values are compared as text because the expected
// ones are literals, while the parser's values can point into the argument words.
bool operator==(const Step &a, const Step &b)
{
    if (a.code != b.code)
    {
        return false;
    }
    // The codes are known to be equal here, so one test covers both sides. It lets the rows write
    // a null for the closing step whatever the parser left in the value.
    if (a.code == Options::EndOfOptions)
    {
        return true;
    }
    // strcmp must not see a null. Two nulls are equal, but null and "" differ, which keeps
    // "--timeout" without a value (null) apart from "--timeout=" (empty text).
    if (a.value == nullptr || b.value == nullptr)
    {
        return a.value == b.value;
    }
    return std::strcmp(a.value, b.value) == 0;
}

// GoogleTest uses this operator to print steps when an expectation fails. The step for "-t100"
// appears as {116 't', "100"}.
std::ostream &operator<<(std::ostream &os, const Step &s)
{
    os << "{" << s.code;
    // Only visible ASCII characters are added as text. Zero, the negative codes and the blank of a
    // long-only option (32) appear as numbers alone.
    if (s.code > ' ' && s.code < 127)
    {
        os << " '" << static_cast<char>(s.code) << "'";
    }
    // The null test has to come first, because building a std::string from a null pointer is
    // undefined.
    return os << ", " << (s.value != nullptr ? "\"" + std::string(s.value) + "\"" : std::string("null")) << "}";
}

// Asks for options the way the driver does: until the first code that is not
// an option character.
std::vector<Step> parseUntilStop(Options &options, OptIter &iter)
{
    std::vector<Step> steps;
    for (;;)
    {
        // Reset on each round so that a parser which forgets to write the value is noticed: the
        // step then holds "untouched" instead of the null or text expected, and not the value of
        // the option before.
        const char *value = "untouched";
        const int code = options(iter, value);
        // The stopping code is stored as well, so an expected list ends with 0 or a negative code.
        // The word "-jn" gives three steps: 'j', 'n' and 0.
        steps.push_back({code, value});
        // Zero is the regular end and negative codes are lookup errors. A missing or superfluous
        // value does not stop the loop, since the parser still returns the option's positive code
        // for it.
        if (code <= 0)
        {
            return steps;
        }
    }
}

// One row for runCases: the words after the program name, the answers up to and including the
// stop, the exact stderr text, and the iterator index after the stop. The index shows how many
// words were used up, and so where the operands begin.
struct ParseCase
{
    std::vector<const char *> args;
    std::vector<Step> steps;
    std::string errors;
    int index;
};

// Puts each word in brackets, so that an empty word or a blank inside a word stays visible in the
// failure trace. The words must not be null, because they are appended as C strings.
std::string describe(const std::vector<const char *> &args)
{
    std::string text = "args:";
    for (const char *a : args)
    {
        text += " [";
        text += a;
        text += "]";
    }
    return text;
}

// The table is shared by all rows, but nothing else is: a word left half read by one row cannot
// influence the next. Strict mode is off unless a caller asks for it.
void runCases(const char *const *table, const std::vector<ParseCase> &cases, bool strict = false)
{
    for (const ParseCase &c : cases)
    {
        SCOPED_TRACE(describe(c.args));
        // Built before the capture starts, so the expected error text covers parsing alone. The
        // table must be well formed, as the constructor ends the process on a bad entry.
        Options options("navrix", table);
        options.setStrict(strict);
        // The row owns the words and outlives the iterator and the collected steps, so values
        // pointing into the words remain valid for the comparison. An empty row passes a count of
        // 0.
        OptArgvIter iter(static_cast<int>(c.args.size()), c.args.data());
        // GoogleTest allows one stderr capture at a time, so nothing may leave the loop body
        // between this call and GetCapturedStderr.
        testing::internal::CaptureStderr();
        const std::vector<Step> steps = parseUntilStop(options, iter);
        EXPECT_EQ(c.errors, testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.steps, steps);
        // Read after the last step. For "-n", "read-memory", "-j" it is 1: the operand stopped the
        // parser but was not consumed.
        EXPECT_EQ(c.index, iter.index());
    }
}

// The index tells the two value forms apart: "-t100" uses one word, "-t" with "100" uses two. In
// "-nt5j" the letter n takes no value, so the scan goes on to t, which takes "5j" as a whole; j is
// therefore never returned.
TEST(OptionsParse, ShortClustersAndValues)
{
    runCases(g_toolOptions, {
                                {{"-jn"}, {{'j', nullptr}, {'n', nullptr}, {0, nullptr}}, "", 1},
                                {{"-j", "-n"}, {{'j', nullptr}, {'n', nullptr}, {0, nullptr}}, "", 2},
                                {{"-?"}, {{'?', nullptr}, {0, nullptr}}, "", 1},
                                {{"-t100"}, {{'t', "100"}, {0, nullptr}}, "", 1},
                                {{"-t", "100"}, {{'t', "100"}, {0, nullptr}}, "", 2},
                                // The rest of a cluster is the value, option letters included.
                                {{"-nt5j"}, {{'n', nullptr}, {'t', "5j"}, {0, nullptr}}, "", 1},
                                {{"-pcan1,5", "--", "reset"}, {{'p', "can1,5"}, {0, nullptr}}, "", 2},
                                // A required value is taken whatever it looks like.
                                {{"-t", "-5"}, {{'t', "-5"}, {0, nullptr}}, "", 2},
                                {{"-t", "--"}, {{'t', "--"}, {0, nullptr}}, "", 2},
                            });
}

// A long name may be shortened as long as one entry fits, and case is ignored. "--ver" would fit
// both version and verbose, so "--vers" and "--verb" are the shortest forms that decide. The value
// follows the first '=' or ':', which is why "--port=can1:5" keeps its colon.
TEST(OptionsParse, LongNamesAndTheirValueForms)
{
    runCases(g_toolOptions, {
                                {{"--timeout=100"}, {{'t', "100"}, {0, nullptr}}, "", 1},
                                {{"--timeout:100"}, {{'t', "100"}, {0, nullptr}}, "", 1},
                                {{"--timeout", "100"}, {{'t', "100"}, {0, nullptr}}, "", 2},
                                {{"--time=100"}, {{'t', "100"}, {0, nullptr}}, "", 1},
                                {{"--TIMEOUT=100"}, {{'t', "100"}, {0, nullptr}}, "", 1},
                                {{"--timeout", "-5"}, {{'t', "-5"}, {0, nullptr}}, "", 2},
                                // Only the first separator splits; an empty value is still a value.
                                {{"--port=can1:5"}, {{'p', "can1:5"}, {0, nullptr}}, "", 1},
                                {{"--timeout="}, {{'t', ""}, {0, nullptr}}, "", 1},
                                {{"--help"}, {{'?', nullptr}, {0, nullptr}}, "", 1},
                                {{"--HeLp"}, {{'?', nullptr}, {0, nullptr}}, "", 1},
                                {{"--verb"}, {{'V', nullptr}, {0, nullptr}}, "", 1},
                                {{"--vers"}, {{'v', nullptr}, {0, nullptr}}, "", 1},
                                {{"--version"}, {{'v', nullptr}, {0, nullptr}}, "", 1},
                                {{"--verbose"}, {{'V', nullptr}, {0, nullptr}}, "", 1},
                            });
}

// Unlike a required value, an optional one never swallows a word that starts with a dash. After
// "-u" the word "-n" stays in place and is returned as the next option, and "--" still ends the
// options, with index 2 pointing at "reset". An attached value such as "-u5" needs no such test.
TEST(OptionsParse, OptionalValueTakesOnlyNonOptionWords)
{
    runCases(g_toolOptions, {
                                {{"-u", "-n"}, {{'u', nullptr}, {'n', nullptr}, {0, nullptr}}, "", 2},
                                {{"-u", "get-property"}, {{'u', "get-property"}, {0, nullptr}}, "", 2},
                                {{"-u"}, {{'u', nullptr}, {0, nullptr}}, "", 1},
                                {{"-u5"}, {{'u', "5"}, {0, nullptr}}, "", 1},
                                {{"-u", "--", "reset"}, {{'u', nullptr}, {0, nullptr}}, "", 2},
                                {{"--usb=1,2"}, {{'u', "1,2"}, {0, nullptr}}, "", 1},
                                {{"--usb", "-n"}, {{'u', nullptr}, {'n', nullptr}, {0, nullptr}}, "", 2},
                                {{"--usb", "5"}, {{'u', "5"}, {0, nullptr}}, "", 2},
                            });
}

// The kind the dashes ask for is tried first and the other kind only if that fails. "-help" has no
// option h and is read as a long name, while "-timeout" matches t at once and leaves "imeout" as
// its value. In the other direction "--jn" begins no long name and is read as the letters j and n.
TEST(OptionsParse, GuessesOneKindOfOptionFromTheOther)
{
    runCases(g_toolOptions,
             {
                 {{"-help"}, {{'?', nullptr}, {0, nullptr}}, "", 1},
                 {{"-J"}, {{'j', nullptr}, {0, nullptr}}, "", 1},
                 {{"-timeout"}, {{'t', "imeout"}, {0, nullptr}}, "", 1},
                 {{"--jn"}, {{'j', nullptr}, {'n', nullptr}, {0, nullptr}}, "", 1},
                 {{"--t100"}, {{'t', "100"}, {0, nullptr}}, "", 1},
                 // A short match wins over the long reading of the word.
                 {{"-json"}, {{'j', nullptr}, {-1, "son"}}, "navrix: unknown option -s.\n", 1},
                 // The failing guess itself says nothing; only the real lookup reports.
                 {{"--jx"}, {{'j', nullptr}, {-1, "x"}}, "navrix: unknown option -x.\n", 1},
             });
}

// The three failures have their own codes: -1 for an unknown letter, -2 for an unknown long name
// and -3 for an abbreviation that fits several names. The value then holds the offending text:
// from the unknown letter on for -1, and the whole word behind the dashes, "=5" included, for the
// other two.
TEST(OptionsParse, ReportsUnknownAndAmbiguousOptions)
{
    runCases(g_toolOptions, {
                                {{"-x"}, {{-1, "x"}}, "navrix: unknown option -x.\n", 1},
                                {{"-jx"}, {{'j', nullptr}, {-1, "x"}}, "navrix: unknown option -x.\n", 1},
                                {{"--xyz"}, {{-2, "xyz"}}, "navrix: unknown option --xyz.\n", 1},
                                {{"--xyz=5"}, {{-2, "xyz=5"}}, "navrix: unknown option --xyz=5.\n", 1},
                                {{"--v"}, {{-3, "v"}}, "navrix: ambiguous option --v.\n", 1},
                                {{"--ver"}, {{-3, "ver"}}, "navrix: ambiguous option --ver.\n", 1},
                                {{"--ver=1"}, {{-3, "ver=1"}}, "navrix: ambiguous option --ver=1.\n", 1},
                                // A lone dash names no option character at all.
                                {{"-"}, {{-1, ""}}, "navrix: unknown option \"-\".\n", 1},
                            });
}

// A value problem is reported on stderr only; the option code is returned as usual and parsing
// goes on to 0. A caller must therefore expect a null value even for an option that requires one,
// and a non-null value for an option that takes none, as "--json=1" yields "1".
TEST(OptionsParse, ReportsValueProblemsButReturnsTheOption)
{
    runCases(g_toolOptions,
             {
                 {{"--json=1"}, {{'j', "1"}, {0, nullptr}}, "navrix: option --json does NOT take an argument.\n", 1},
                 {{"--json:"}, {{'j', ""}, {0, nullptr}}, "navrix: option --json does NOT take an argument.\n", 1},
                 {{"--timeout"}, {{'t', nullptr}, {0, nullptr}}, "navrix: argument required for --timeout option.\n", 1},
                 {{"-p"}, {{'p', nullptr}, {0, nullptr}}, "navrix: argument required for -p option.\n", 1},
                 {{"-n", "-p"},
                  {{'n', nullptr}, {'p', nullptr}, {0, nullptr}},
                  "navrix: argument required for -p option.\n",
                  2},
                 {{"-np"}, {{'n', nullptr}, {'p', nullptr}, {0, nullptr}}, "navrix: argument required for -p option.\n", 1},
                 // The long name in the message ends before the value description.
                 {{"--vantro"}, {{'b', nullptr}, {0, nullptr}}, "navrix: argument required for --vantro option.\n", 1},
             });
}

// Both ways of stopping return 0, and the index tells them apart. A "--" is consumed, so "-n",
// "--", "-j" ends at 2; an operand is left in place, so "get-property" ends at 0. An empty word
// counts as an operand, not as an option.
TEST(OptionsParse, StopsAtTheEndOfTheOptions)
{
    runCases(g_toolOptions, {
                                {{}, {{0, nullptr}}, "", 0},
                                {{"--"}, {{0, nullptr}}, "", 1},
                                {{"--", "-n"}, {{0, nullptr}}, "", 1},
                                {{"-n", "--", "-j"}, {{'n', nullptr}, {0, nullptr}}, "", 2},
                                {{"get-property", "1"}, {{0, nullptr}}, "", 0},
                                {{"-n", "read-memory", "-j"}, {{'n', nullptr}, {0, nullptr}}, "", 1},
                                {{"", "-n"}, {{0, nullptr}}, "", 0},
                            });
}

// EXPECT_EQ on two char pointers compares addresses, so this fails if the parser hands out copies
// of equal text. A value is therefore usable only as long as the argument words exist.
TEST(OptionsParse, ValuesPointIntoTheArgumentWords)
{
    const char *args[] = {"-t100", "--json=1", "-p", "can0"};
    Options options("navrix", g_toolOptions);
    OptArgvIter iter(4, args);
    const char *value = nullptr;
    // The second word, "--json=1", writes a message about its superfluous value. It is captured to
    // keep the test output free of it.
    testing::internal::CaptureStderr();
    EXPECT_EQ('t', options(iter, value));
    // The value "100" starts two characters into "-t100", right behind the dash and the letter.
    EXPECT_EQ(args[0] + 2, value);
    EXPECT_EQ('j', options(iter, value));
    // The prefix "--json=" has seven characters, so the value is the final "1".
    EXPECT_EQ(args[1] + 7, value);
    EXPECT_EQ('p', options(iter, value));
    EXPECT_EQ(args[3], value);
    // The text is dropped, but the call is needed to end the capture for the tests that follow.
    testing::internal::GetCapturedStderr();
}

// The parser keeps no memory of having ended at "--". Another call carries on from the iterator's
// position and returns 'j' from behind the marker, so a caller has to stop at the first
// EndOfOptions if the remaining words are operands.
TEST(OptionsParse, ResumesBehindDoubleDashWhenCalledAgain)
{
    const char *args[] = {"-n", "--", "-j", "reset"};
    Options options("navrix", g_toolOptions);
    OptArgvIter iter(4, args);
    const char *value = nullptr;
    EXPECT_EQ('n', options(iter, value));
    EXPECT_EQ(Options::EndOfOptions, options(iter, value));
    EXPECT_EQ(2, iter.index());
    EXPECT_EQ('j', options(iter, value));
    EXPECT_EQ(Options::EndOfOptions, options(iter, value));
    // Here "reset" ended the options and was not consumed, so repeated calls would stay at index
    // 3.
    EXPECT_EQ(3, iter.index());
}

TEST(OptionsParse, MessagesUseTheLastPathComponentOfTheProgramName)
{
    const char *args[] = {"-x"};
    Options options("/usr/local/bin/navrix", g_toolOptions);
    OptArgvIter iter(1, args);
    const char *value = nullptr;
    testing::internal::CaptureStderr();
    // The option error comes back as a code, and the process goes on. The directory part of the
    // name must be missing from the message below.
    EXPECT_EQ(Options::UnmatchedShortOption, options(iter, value));
    EXPECT_EQ("navrix: unknown option -x.\n", testing::internal::GetCapturedStderr());
}

// Tables other than the tool's, for the rules its table does not exercise.
TEST(OptionsParse, LongNameMatchingPrefersExactAndStopsAtAmbiguity)
{
    // For "--alp" the first entry fits only in part, so the scan goes on and the full match on b
    // wins. "--alph" fits alpha alone.
    const char *const exactAfterPartial[] = {"a|alpha", "b|alp", nullptr};
    // For "--al" both alpha and alps fit in part, and the second of them ends the scan as
    // ambiguous before the exact name in the third entry is reached. The order of the entries thus
    // decides the outcome.
    const char *const ambiguousBeforeExact[] = {"a|alpha", "b|alps", "c|al", nullptr};
    runCases(exactAfterPartial, {
                                    {{"--alp"}, {{'b', nullptr}, {0, nullptr}}, "", 1},
                                    {{"--alph"}, {{'a', nullptr}, {0, nullptr}}, "", 1},
                                });
    runCases(ambiguousBeforeExact, {
                                       {{"--al"}, {{-3, "al"}}, "navrix: ambiguous option --al.\n", 1},
                                       {{"--alps"}, {{'b', nullptr}, {0, nullptr}}, "", 1},
                                   });
}

TEST(OptionsParse, HiddenListAndLongOnlyOptions)
{
    // A leading '-' hides an entry from the usage text but not from the parser. '+' requires a
    // value and so takes even "-a", while '*' makes it optional and leaves "-s" alone. A blank in
    // the letter's place means the entry has a long name only; "- " does not select it.
    const char *const table[] = {"-s|secret", "f+file <name>", "g*glob", " :only <n>", nullptr};
    runCases(table, {
                        {{"-s"}, {{'s', nullptr}, {0, nullptr}}, "", 1},
                        {{"--secret"}, {{'s', nullptr}, {0, nullptr}}, "", 1},
                        {{"-f", "-a"}, {{'f', "-a"}, {0, nullptr}}, "", 2},
                        {{"-g", "-s"}, {{'g', nullptr}, {'s', nullptr}, {0, nullptr}}, "", 2},
                        {{"-g", "x"}, {{'g', "x"}, {0, nullptr}}, "", 2},
                        // A long-only option answers with its placeholder character.
                        {{"--only=3"}, {{' ', "3"}, {0, nullptr}}, "", 1},
                        {{"--only"}, {{' ', nullptr}, {0, nullptr}}, "navrix: argument required for --only option.\n", 1},
                        {{"- "}, {{-1, " "}}, "navrix: unknown option - .\n", 1},
                    });
}

// In strict mode a word of letters is checked to its end before its first option is returned.
// "-jx" gives -1 at once, where the guessing parser returns 'j' first. The message names the word
// too when the unknown letter is not the first one, as in "-x in -jx". In "-nt5x" the check stops
// at t, so the x is never looked up.
TEST(OptionsStrict, GuessesNothingAndRefusesAWordWithAnUnknownLetterWhole)
{
    runCases(g_toolOptions,
             {
                 // What the guessing parser would read as --help, --json or -j -n.
                 {{"-help"}, {{-1, "help"}}, "navrix: unknown option -help; did you mean --help?\n", 1},
                 {{"-J"}, {{-1, "J"}}, "navrix: unknown option -J; did you mean --json?\n", 1},
                 {{"--jn"}, {{-2, "jn"}}, "navrix: unknown option --jn.\n", 1},
                 // Not even the letters before the unknown one are returned.
                 {{"-jx"}, {{-1, "x"}}, "navrix: unknown option -x in -jx.\n", 1},
                 {{"-json"}, {{-1, "son"}}, "navrix: unknown option -s in -json; did you mean --json?\n", 1},
                 // A value-taking letter ends the check: the rest is its value.
                 {{"-nt5x"}, {{'n', nullptr}, {'t', "5x"}, {0, nullptr}}, "", 1},
                 {{"-jn", "-t", "100"}, {{'j', nullptr}, {'n', nullptr}, {'t', "100"}, {0, nullptr}}, "", 3},
                 {{"-x"}, {{-1, "x"}}, "navrix: unknown option -x.\n", 1},
                 {{"-"}, {{-1, ""}}, "navrix: unknown option \"-\".\n", 1},
                 // Unambiguous abbreviations stay.
                 {{"--verb"}, {{'V', nullptr}, {0, nullptr}}, "", 1},
                 {{"--time=5"}, {{'t', "5"}, {0, nullptr}}, "", 1},
                 {{"--timeout"}, {{'t', nullptr}, {0, nullptr}}, "navrix: argument required for --timeout option.\n", 1},
             },
             true);
}

// Hints change the message only; the code and the value stay those of the failed lookup. The text
// from '=' on is ignored when names are compared, so "tiemout=5" still leads to timeout.
// "noopingg" is two surplus letters away from noping and gets a hint, while "jsonnnn" is three
// away from json and gets none.
TEST(OptionsStrict, NamesTheLongOptionsMeantWhenOneIsClose)
{
    runCases(g_toolOptions,
             {
                 // The long names the text begins...
                 {{"--ver"}, {{-3, "ver"}}, "navrix: ambiguous option --ver; did you mean --version or --verbose?\n", 1},
                 // ... else those a slip of one or two letters away (a swap is one).
                 {{"--dbug"}, {{-2, "dbug"}}, "navrix: unknown option --dbug; did you mean --debug?\n", 1},
                 {{"--tiemout=5"}, {{-2, "tiemout=5"}}, "navrix: unknown option --tiemout=5; did you mean --timeout?\n", 1},
                 {{"--noopingg"}, {{-2, "noopingg"}}, "navrix: unknown option --noopingg; did you mean --noping?\n", 1},
                 {{"--jsonnnn"}, {{-2, "jsonnnn"}}, "navrix: unknown option --jsonnnn.\n", 1},
                 // Too short to correct: only completed.
                 {{"--jsn"}, {{-2, "jsn"}}, "navrix: unknown option --jsn.\n", 1},
                 {{"--verify-only"}, {{-2, "verify-only"}}, "navrix: unknown option --verify-only.\n", 1},
             },
             true);
    // More than three candidates are no hint.
    const char *const table[] = {"a|alpha", "b|alps", "c|alto", "d|alum", "e|beta", nullptr};
    // "--al" begins four names and gets no list, "--alp" begins two and names both. In "-bet" the
    // letters b and e are options of this table and t is not, so t is reported, but the hint comes
    // from the whole word, which begins beta.
    runCases(table,
             {
                 {{"--al"}, {{-3, "al"}}, "navrix: ambiguous option --al.\n", 1},
                 {{"--alp"}, {{-3, "alp"}}, "navrix: ambiguous option --alp; did you mean --alpha or --alps?\n", 1},
                 {{"-z"}, {{-1, "z"}}, "navrix: unknown option -z.\n", 1},
                 {{"-bet"}, {{-1, "t"}}, "navrix: unknown option -t in -bet; did you mean --beta?\n", 1},
             },
             true);
}

// With no entries nothing can match, so the parser ends without an error although "-x" looks like
// an option.
TEST(OptionsParse, EmptyTableEndsAtOnce)
{
    const char *const table[] = {nullptr};
    const char *args[] = {"-x", "y"};
    Options options("navrix", table);
    OptArgvIter iter(2, args);
    const char *value = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Options::EndOfOptions, options(iter, value));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    std::ostringstream out;
    options.usage(out, kTrailer);
    // Even the trailer is left out, although it was passed in.
    EXPECT_EQ("", out.str());
}

// The full synopsis of the tool, wrapped at 79 columns.
const char kToolUsage[] =
    "usage: navrix [-?|--help] [-v|--version] [-p|--port <name>[,<speed>]]\n"
    "              [-b|--vantro spi[,<speed>,<polarity>,<phase>,lsb|msb] | i2c,[<address>,<speed>] | "
    "gpio,config,<port>,<pin>,<muxVal> | gpio,set,<port>,<pin>,<level> | can,<speed>,<txid>,<rxid>]\n"
    "              [-u|--usb [[[<vid>,]<pid>]]] [-V|--verbose] [-d|--debug]\n"
    "              [-j|--json] [-n|--noping] [-t|--timeout <ms>] [-f|--fail]\n"
    "              -- command <args...>\n";

// A path in front of the program name must not change the text, including the indent. Continuation
// lines start behind "usage: navrix ", which is 7 + 6 + 1 = 14 columns. An item is never broken,
// so the long --vantro entry runs past the margin on a line of its own.
TEST(OptionsUsage, ToolSynopsis)
{
    for (const char *name : {"navrix", "/usr/local/bin/navrix", "./navrix"})
    {
        SCOPED_TRACE(name);
        Options options(name, g_toolOptions);
        std::ostringstream out;
        options.usage(out, kTrailer);
        EXPECT_EQ(kToolUsage, out.str());
    }
}

TEST(OptionsUsage, WrapsTheFirstEntryAt78AndTheOthersAt79Columns)
{
    const char *const table[] = {"a|aa", "b|bb", nullptr};
    struct Case
    {
        size_t nameLength;
        std::string expected;
    };
    // "usage: " plus the name, then items of 9 characters each behind a blank.
    auto name = [](size_t n) { return std::string(n, 'x'); };
    auto blanks = [](size_t n) { return std::string(n, ' '); };
    // With 52 characters the line is 7 + 52 = 59 wide, then 69 and 79 after the two items. One
    // more character would give 80, so the second item moves to a line indented by 7 + 53 + 1 =
    // 61. With 61 characters the first item ends at 68 + 10 = 78; with 62 it would end at 79,
    // which is too far for the first one, and the name stands alone.
    const Case cases[] = {
        // The second item ends exactly in column 79.
        {52, "usage: " + name(52) + " [-a|--aa] [-b|--bb]\n"},
        {53, "usage: " + name(53) + " [-a|--aa]\n" + blanks(61) + "[-b|--bb]\n"},
        // The first item ends in column 78, the last it may use.
        {61, "usage: " + name(61) + " [-a|--aa]\n" + blanks(69) + "[-b|--bb]\n"},
        {62, "usage: " + name(62) + "\n" + blanks(70) + "[-a|--aa]\n" + blanks(70) + "[-b|--bb]\n"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.nameLength);
        // Kept in a named string so that the pointer passed to Options stays valid until usage has
        // run.
        const std::string programName = name(c.nameLength);
        Options options(programName.c_str(), table);
        std::ostringstream out;
        // A null trailer adds nothing, and the text still ends with a line break.
        options.usage(out, nullptr);
        EXPECT_EQ(c.expected, out.str());
    }
}

// The hidden entry lies between two visible ones, so a stray blank left in its place would show
// up. The trailer follows on the same line when there is room.
TEST(OptionsUsage, LeavesOutHiddenEntries)
{
    const char *const table[] = {"a|all", "-s|secret", "t:time <ms>", nullptr};
    Options options("tool", table);
    std::ostringstream out;
    options.usage(out, "<file>");
    EXPECT_EQ("usage: tool [-a|--all] [-t|--time <ms>] <file>\n", out.str());
}

TEST(OptionsUsage, AnOverlongItemIsCutToTheFormatBuffer)
{
    // The table holds only a pointer into this string, so the string has to outlive the options
    // object.
    const std::string spec = "x:xx " + std::string(400, 'd');
    const char *const table[] = {spec.c_str(), nullptr};
    Options options("p", table);
    std::ostringstream out;
    options.usage(out, nullptr);
    // The cut item keeps one byte of the buffer for the terminator and loses its closing bracket.
    // The expectation holds only while the buffer is at most 410 bytes, since the text without the
    // bracket is 9 + 400 characters long.
    const std::string item = ("[-x|--xx " + std::string(400, 'd')).substr(0, OptionSpec::kFormatBufferSize - 1);
    EXPECT_EQ("usage: p\n" + std::string(9, ' ') + item + "\n", out.str());
}

// The value description is what follows the blanks after the long name, and "<value>" stands in
// when there is none. An optional value gets its own brackets, and a list gets "...", inside those
// brackets for '*' and outside for '+'. Hidden entries and entries with neither letter nor name
// give an empty item.
TEST(OptionSpecFormat, SynopsisItems)
{
    struct Case
    {
        const char *spec;
        const char *item;
    };
    const Case cases[] = {
        {"?|help", "[-?|--help]"},
        {"t:timeout <ms>", "[-t|--timeout <ms>]"},
        {"u?usb [[<vid>,]<pid>]", "[-u|--usb [[[<vid>,]<pid>]]]"},
        {"f*file <name>", "[-f|--file [<name> ...]]"},
        {"f+file <name>", "[-f|--file <name> ...]"},
        {"x:xval", "[-x|--xval <value>]"},
        {"x:xval   <n>", "[-x|--xval <n>]"},
        {"x?", "[-x [<value>]]"},
        {"x: <n>", "[-x <n>]"},
        {"x", "[-x]"},
        {"x|", "[-x]"},
        {" :only <n>", "[--only <n>]"},
        {"-h|hidden", ""},
        {" |", ""},
        {"", ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.spec);
        char buf[OptionSpec::kFormatBufferSize];
        // Filled with a visible character so that a missing terminator is noticed. This matters
        // most for the empty items, where Format has to write the terminator itself.
        std::memset(buf, '#', sizeof buf);
        const size_t length = OptionSpec(c.spec).Format(buf, sizeof buf);
        EXPECT_EQ(std::string(c.item), buf);
        // The returned length does not count the terminator.
        EXPECT_EQ(std::strlen(c.item), length);
    }
}

TEST(OptionSpecFormat, NeverWritesPastTheBuffer)
{
    // Guard bytes behind a short buffer must survive.
    char buf[12];
    std::memset(buf, '#', sizeof buf);
    // The limit of 8 includes the terminator, so 7 of the 19 characters of the full item fit. The
    // result is the number written, not the length the item would have had.
    const size_t length = OptionSpec("t:timeout <ms>").Format(buf, 8);
    EXPECT_EQ(7u, length);
    EXPECT_STREQ("[-t|--t", buf);
    EXPECT_EQ(std::string(4, '#'), std::string(buf + 8, 4));
}

// LongOpt returns the rest of the entry, value description included, so it is not a bare name:
// "t:timeout <ms>" gives "timeout <ms>". It is null when no name follows the type character, even
// if a description does, as in "x: <n>".
TEST(OptionSpec, Accessors)
{
    struct Case
    {
        const char *spec;
        bool hidden;
        // Unsigned so that a letter above 127 compares as 0xe9 and not as a negative number.
        unsigned char optChar;
        const char *longOpt;
        bool noArg, required, optional, list;
    };
    const Case cases[] = {
        {"?|help", false, '?', "help", true, false, false, false},
        {"t:timeout <ms>", false, 't', "timeout <ms>", false, true, false, false},
        {"u?usb [[<vid>,]<pid>]", false, 'u', "usb [[<vid>,]<pid>]", false, false, true, false},
        {"f+files", false, 'f', "files", false, true, false, true},
        {"g*", false, 'g', nullptr, false, false, true, true},
        {"-s|secret", true, 's', "secret", true, false, false, false},
        {"x", false, 'x', nullptr, true, false, false, false},
        {"x: <n>", false, 'x', nullptr, false, true, false, false},
        {"\xe9|accent", false, 0xe9, "accent", true, false, false, false},
        {"", false, 0, nullptr, true, false, false, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.spec);
        const OptionSpec spec(c.spec);
        EXPECT_EQ(c.hidden, spec.isHiddenOpt());
        EXPECT_EQ(c.optChar, spec.OptChar());
        if (c.longOpt == nullptr)
        {
            EXPECT_EQ(nullptr, spec.LongOpt());
        }
        else
        {
            EXPECT_STREQ(c.longOpt, spec.LongOpt());
        }
        EXPECT_EQ(c.noArg, spec.isNoArg());
        EXPECT_EQ(c.required, spec.isValRequired());
        EXPECT_EQ(c.optional, spec.isValOptional());
        EXPECT_EQ(c.list, spec.isList());
        // Lists count here as well, since '+' is also a required value and '*' an optional one.
        EXPECT_EQ(c.required || c.optional, spec.isValTaken());
        // An empty text is not a null spec; that state is for specs built from a null pointer.
        EXPECT_FALSE(spec.isNULL());
        // Back as a string it is the table entry, marker included.
        EXPECT_EQ(c.spec, static_cast<const char *>(spec));
    }
}

TEST(OptionSpec, NullStringBecomesTheSharedEmptySpec)
{
    const OptionSpec spec(nullptr);
    EXPECT_TRUE(spec.isNULL());
    // Compares addresses: a null argument is replaced by this one shared string, so the conversion
    // still gives a readable pointer and isNULL can tell it from an ordinary empty entry.
    EXPECT_EQ(OptionSpec::NULL_spec, static_cast<const char *>(spec));
    EXPECT_EQ(nullptr, spec.LongOpt());
    EXPECT_TRUE(spec.isNoArg());
}

// An entry is a letter, optionally followed by one type character and the rest, so "xlong" fails
// at its 'l'. A leading '-' is skipped before the check: in "-s|secret" the second character is
// '|', and "-" alone counts as empty. The result is 1 for a bad entry and 0 for a good one, which
// prints nothing.
TEST(OptionSpec, SyntaxErrors)
{
    struct Case
    {
        const char *spec;
        unsigned errors;
        const char *message;
    };
    const Case cases[] = {
        {"x!", 1, "prog: bad option specifier \"x!\".\n\t2nd character must be in the set \"|?:*+\".\n"},
        {"xlong", 1, "prog: bad option specifier \"xlong\".\n\t2nd character must be in the set \"|?:*+\".\n"},
        {"", 1, "prog: empty option specifier.\n\tmust be at least 1 character long.\n"},
        // A hidden marker alone leaves nothing to specify.
        {"-", 1, "prog: empty option specifier.\n\tmust be at least 1 character long.\n"},
        {"x", 0, ""},
        {"x|", 0, ""},
        {"x:", 0, ""},
        {"x?", 0, ""},
        {"x*", 0, ""},
        {"x+", 0, ""},
        {" :only", 0, ""},
        {"-s|secret", 0, ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.spec);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.errors, OptionSpec(c.spec).isSyntaxError("prog"));
        EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
    }
}

// Escapes a literal text for the extended regular expressions of death tests.
std::string literalRegex(const std::string &text)
{
    std::string out;
    for (char c : text)
    {
        // Characters with a meaning in the expression get a backslash, so "|?:*+" becomes
        // "\|\?:\*\+". strchr also finds the terminator, so a null character would be escaped too;
        // the text passed here has none.
        if (std::strchr(".[]{}()\\*+?^$|", c) != nullptr)
        {
            out += '\\';
        }
        out += c;
    }
    return out;
}

TEST(OptionsDeathTest, BadTableExitsWith127AfterReportingEveryEntry)
{
    // The empty string in the middle is a bad entry and does not end the table; only the null
    // does. Two messages are therefore expected, and the valid entries around them stay silent.
    const char *const table[] = {"?|help", "x!", "", "t:timeout <ms>", nullptr};
    const std::string expected = "navrix: bad option specifier \"x!\".\n"
                                 "\t2nd character must be in the set \"|?:*+\".\n"
                                 "navrix: empty option specifier.\n"
                                 "\tmust be at least 1 character long.\n";
    // Constructing the object is enough, as the check runs in the constructor. GoogleTest runs the
    // statement in a child process, so the exit does not end the test program, and searches its
    // stderr for the expression.
    EXPECT_EXIT(Options("/usr/bin/navrix", table), testing::ExitedWithCode(127), literalRegex(expected));
}

// The result is 2 for a full match, 1 when the attempt is only the beginning of src, and 0
// otherwise. A description in src counts as remaining text, so "timeout" against "timeout <ms>"
// gives 1 although the name is complete; a blank in the attempt ends it, so "help me" equals help.
// An empty attempt is not a beginning of "x".
TEST(OptionsFree, Kwdmatch)
{
    struct Case
    {
        const char *src;
        const char *attempt;
        // How many characters of the attempt count, with 0 for all of them. It cuts off an
        // attached value: "json=1" with 4 is a full match and with 2 is only "js".
        int len;
        int result;
    };
    const Case cases[] = {
        {"json", "json", 0, 2},
        {"json", "JSON", 0, 2},
        {"json", "js", 0, 1},
        {"json", "jsonx", 0, 0},
        {"json", "jx", 0, 0},
        {"timeout <ms>", "timeout", 0, 1},
        {"timeout <ms>", "timeout=100", 7, 1},
        {"json", "json=1", 4, 2},
        {"json", "json=1", 2, 1},
        {"help", "help me", 0, 2},
        {"", "", 0, 2},
        {"", "x", 0, 0},
        {"x", "", 0, 0},
        {nullptr, "x", 0, 0},
        {"x", nullptr, 0, 0},
        {nullptr, nullptr, 0, 2},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.src ? c.src : "(null)") + " / " + (c.attempt ? c.attempt : "(null)"));
        EXPECT_EQ(c.result, kwdmatch(c.src, c.attempt, c.len));
    }
    const char *same = "anything";
    // Identical pointers match fully before the length is considered; by text, the first three
    // letters alone would give 1.
    EXPECT_EQ(2, kwdmatch(same, same, 3));
}

// Null pointers fall on different sides: a missing word ends the options, but it is not an option
// itself. A lone "-" does count as an option, which is why the parser reports it as unknown
// instead of treating it as an operand.
TEST(OptionsFree, WordAndCharacterClasses)
{
    EXPECT_TRUE(isNullOpt('\0'));
    EXPECT_TRUE(isNullOpt(' '));
    EXPECT_TRUE(isNullOpt('\t'));
    EXPECT_TRUE(isNullOpt('\x01'));
    EXPECT_TRUE(isNullOpt('\x7f'));
    EXPECT_FALSE(isNullOpt('?'));
    EXPECT_FALSE(isNullOpt('a'));

    EXPECT_TRUE(isEndOpts(nullptr));
    EXPECT_TRUE(isEndOpts("--"));
    EXPECT_FALSE(isEndOpts("---"));
    EXPECT_FALSE(isEndOpts("-"));
    EXPECT_FALSE(isEndOpts(""));

    EXPECT_TRUE(isOption("-"));
    EXPECT_TRUE(isOption("--x"));
    EXPECT_FALSE(isOption(""));
    EXPECT_FALSE(isOption("x-"));
    EXPECT_FALSE(isOption(nullptr));
}

TEST(OptArgvIter, WalksCountedWordsAndStopsAtNull)
{
    const char *words[] = {"a", "b", nullptr, "d"};
    OptArgvIter two(2, words);
    // The call returns the current word and then steps on, so curr on the next line already sees
    // "b".
    EXPECT_STREQ("a", two());
    EXPECT_STREQ("b", two.curr());
    two.next();
    EXPECT_EQ(nullptr, two.curr());
    EXPECT_EQ(nullptr, two());
    // Stepping at the end must do nothing; otherwise the index would pass the count and no longer
    // tell where the operands begin.
    two.next();
    EXPECT_EQ(2, two.index());
    two.rewind();
    EXPECT_EQ(0, two.index());
    EXPECT_STREQ("a", two.curr());

    // A null word ends the walk before the count does.
    OptArgvIter four(4, words);
    // Two steps lead to the null at index 2. The third has no effect, so "d" is never reached
    // although the count covers it.
    four.next();
    four.next();
    EXPECT_EQ(nullptr, four.curr());
    four.next();
    EXPECT_EQ(2, four.index());

    // The base operator() is curr() then next().
    OptIter &base = four;
    four.rewind();
    // Called through the base reference, this must still move the derived iterator, which the
    // index below confirms.
    EXPECT_STREQ("a", base());
    EXPECT_EQ(1, four.index());
}
} // namespace
