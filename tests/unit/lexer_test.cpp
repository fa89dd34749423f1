// The lexer's tokens in its three modes, and the plans made from them,
// against chosen lines and against the step-by-step reference on generated
// ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../reference/prepare_reference.h"
#include "fd_capture.h"
#include "parse/parse.h"
#include "parse/plan.h"
#include "utils/lexer.h"

namespace {

// A token as a short text: W:text for a word (W<n:text when its cut starts
// at n, W<n+:text when that run ends the word), O:text for an operator, R:text
// for a run that is none.
std::string show(std::string_view text, const t_token &tok) {
    std::string kind = tok.kind == TOKEN_OP ? "O" : tok.kind == TOKEN_RUN ? "R" : "W";
    if (tok.kind == TOKEN_WORD && tok.cut != k_no_cut)
        kind += "<" + std::to_string(tok.cut) + (tok.cut_to_end ? "+" : "");
    return kind + ":" + std::string(zu_token_text(text, tok));
}

std::vector<std::string> tokens(std::string_view text, e_lex_mode mode) {
    prep::s_tight tight(text);
    t_lexer lx = zu_lexer(tight.view(), mode);
    t_token tok;
    std::vector<std::string> out;

    while (zu_lex_next(lx, tok)) {
        out.push_back(show(tight.view(), tok));
        EXPECT_EQ(tok.kind == TOKEN_OP, tok.op != OP_NONE);
        if (tok.kind == TOKEN_OP) {
            EXPECT_EQ(k_operator_text[tok.op], zu_token_text(tight.view(), tok));
        }
    }
    return out;
}

struct TokenCase {
    e_lex_mode mode;
    const char *text;
    std::vector<std::string> tokens;
};

TEST(Lexer, CutsEachModeIntoItsTokens) {
    const TokenCase cases[] = {
        // as typed: operator runs stand apart wherever they are
        {LEX_RAW,
         "cat<in|wc -l>>out",
         {"W:cat", "O:<", "W:in", "O:|", "W:wc", "W:-l", "O:>>", "W:out"}},
        {LEX_RAW, "a<<<b||c<>d", {"W:a", "R:<<<", "W:b", "R:||", "W:c", "O:<", "O:>", "W:d"}},
        {LEX_RAW, "  echo \"a | b\"'<'x  ", {"W:echo", "W:\"a | b\"'<'x"}},
        {LEX_RAW, "echo \"a  >", {"W:echo", "W:\"a  >"}},
        {LEX_RAW, "ls\t>out", {"W:ls\t", "O:>", "W:out"}},
        {LEX_RAW, "   ", {}},
        {LEX_RAW, "", {}},
        // a prepared line: operators are whole words, a pipe always cuts
        {LEX_LINE, "cat < in | wc > out", {"W:cat", "O:<", "W:in", "O:|", "W:wc", "O:>", "W:out"}},
        {LEX_LINE, "a|b||c", {"W:a", "O:|", "W:b", "O:|", "O:|", "W:c"}},
        {LEX_LINE,
         "echo a b>c x>  y <<<",
         {"W:echo", "W:a", "W<1:b>c", "W<1+:x>", "W:y", "W<0+:<<<"}},
        {LEX_LINE, "x>'a b' \">\" <>", {"W<1:x>'a b'", "W:\">\"", "W<0:<>"}},
        {LEX_LINE, "a>|b", {"W<1+:a>", "O:|", "W:b"}},
        {LEX_LINE, "' | x", {"W:' | x"}},
        // a piece: a pipe is an ordinary byte
        {LEX_PIECE, "a>b|c d | >", {"W<1:a>b|c", "W:d", "W:|", "O:>"}},
    };
    for (const TokenCase &c : cases)
        EXPECT_EQ(tokens(c.text, c.mode), c.tokens) << "[" << c.text << "] mode " << c.mode;
}

TEST(Lexer, TheEndStateTellsAQuoteLeftOpen) {
    const struct {
        const char *text;
        e_quote state;
    } cases[] = {
        {"echo 'a' \"b\"", QUOTE_NONE},
        {"echo 'a", QUOTE_SINGLE},
        {"echo \"it's", QUOTE_DOUBLE},
        {"a'\"'\"", QUOTE_DOUBLE},
    };
    for (const auto &c : cases) {
        t_lexer lx = zu_lexer(c.text, LEX_RAW);
        t_token tok;
        while (zu_lex_next(lx, tok)) {
        }
        EXPECT_EQ(zu_lex_end_state(lx), c.state) << c.text;
        EXPECT_EQ(zu_quote_state_after(c.text), c.state) << c.text;
    }
}

// The operator table answers for every run.
TEST(Operators, EveryRunHasItsOperatorOrNone) {
    for (int op = 0; op < OP_NONE; op++) {
        const std::string_view text = k_operator_text[op];
        EXPECT_EQ(zu_operator_of(text[0], text.size()), op) << text;
        EXPECT_TRUE(zu_is_operator_byte(text[0]));
        EXPECT_TRUE(zu_byte_in(zu_line_bytes, text[0]));
    }
    EXPECT_EQ(zu_operator_of('<', 3), OP_NONE);
    EXPECT_EQ(zu_operator_of('|', 2), OP_NONE);
    EXPECT_EQ(zu_operator_of('a', 1), OP_NONE);
    EXPECT_EQ(zu_operator_longest('<'), 2u);
    EXPECT_EQ(zu_operator_longest('|'), 1u);
    EXPECT_EQ(zu_operator_longest('a'), 0u);
    EXPECT_FALSE(zu_byte_in(k_piece_bytes, k_pipe));
}

// The texts of a mode's tokens, but the pipes of a prepared line.
std::vector<std::string> texts(std::string_view text, e_lex_mode mode) {
    t_lexer lx = zu_lexer(text, mode);
    t_token tok;
    std::vector<std::string> out;

    while (zu_lex_next(lx, tok))
        if (mode != LEX_LINE || tok.op != OP_PIPE)
            out.emplace_back(zu_token_text(text, tok));
    return out;
}

// The texts of a line's raw tokens as its spacing gives them: the one blank
// that ends the line goes, even inside a quote left open (where the last
// token runs to the end).
std::vector<std::string> spaced_texts(std::string_view text) {
    std::vector<std::string> out = texts(text, LEX_RAW);

    if (zu_quote_state_after(text) != QUOTE_NONE && out.back().back() == ' ')
        out.back().pop_back();
    return out;
}

// Every generated line: its raw tokens are the words of its spacing; the
// tokens of its prepared line are the words the reference splits it into;
// the plan of the prepared line is the reference's; and the plan that the
// driver makes of the line as typed (from its own tokens when it has no $)
// is that of its prepared line, or none when the check rejects it.
TEST(Lexer, AgreesWithTheReferenceOnGeneratedLines) {
    prep::s_prng rng{29};
    int planned = 0;
    int raw_planned = 0;

    for (int k = 0; k < 20000; k++) {
        const std::string line = prep::gen_line(rng, 14);
        t_data data = prep::make_data(k % 3);
        SCOPED_TRACE("[" + line + "] variant " + std::to_string(k % 3));

        ASSERT_EQ(spaced_texts(prep::s_tight(line).view()), ref::raw_words(line));
        const std::optional<std::string> prepared = ref::formater(data, line);
        if (prepared) {
            prep::s_tight tight(*prepared);
            ASSERT_EQ(texts(tight.view(), LEX_LINE), ref::line_words(*prepared));
            ASSERT_EQ(prep::plan_as_ref(zu_plan(tight.view())), ref::plan(*prepared));
        }
        std::string text = line;
        t_line planned_line;
        int rc;
        {
            fd_capture::scratch quiet(2);
            rc = zu_line_plan(data, text, planned_line);
        }
        const bool accepted = ref::syntax_verif(line).result == 0;
        ASSERT_EQ(rc == 0, accepted && prepared.has_value());
        ASSERT_EQ(planned_line.plan.has_value(), rc == 0);
        ASSERT_TRUE(planned_line.raw_stops.has_value());
        if (rc == 0) {
            ASSERT_EQ(prep::plan_as_ref(*planned_line.plan), ref::plan(*prepared));
            planned++;
            raw_planned += line.find('$') == std::string::npos;
        }
    }
    // the lines reach both ways of planning
    EXPECT_GT(planned, 500);
    EXPECT_GT(raw_planned, 200);
}

// A long line is planned in one walk after its check, and its words are
// made at their size: the argument vector holds no room it does not use.
TEST(Plan, ALongLineOfWordsIsMadeAtItsSize) {
    t_data data = prep::make_data(0);
    const std::string unit = "word 'q w' \"e\"r > f <<E | cat";
    std::string text = prep::repeat_line(unit, 20000, "");
    t_line line;

    ASSERT_EQ(zu_line_plan(data, text, line), 0);
    EXPECT_TRUE(text.empty()) << "the line is released once planned";
    ASSERT_TRUE(line.plan);
    ASSERT_EQ(line.plan->pieces.size(), 20001u);
    for (size_t i = 1; i < 20000; i++) {
        const t_piece &piece = line.plan->pieces[i];
        ASSERT_EQ(piece.words, (std::vector<std::string>{"cat", "word", "q w", "er"})) << i;
        ASSERT_EQ(piece.redirections.size(), 2u);
        EXPECT_EQ(piece.words.capacity(), 8u) << "room for every token of the piece";
    }
    const std::string words = prep::repeat_line("w", 100000, "");
    text = "echo " + words;
    t_line one;
    ASSERT_EQ(zu_line_plan(data, text, one), 0);
    ASSERT_EQ(one.plan->pieces.size(), 1u);
    EXPECT_EQ(one.plan->pieces[0].words.size(), 100001u);
    EXPECT_EQ(one.plan->pieces[0].words.capacity(), 100001u);
}

} // namespace
