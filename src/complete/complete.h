#ifndef KORVAT_COMPLETE_H
#define KORVAT_COMPLETE_H

#include <string>

// File-name completion at the prompt that yields words korvat reads back as
// the names they complete: korvat has single and double quotes and no
// backslash escapes, so a name holding a blank, an operator, a quote or a
// control byte is written in quotes. A name that holds a line feed is never
// offered: inside quotes or not, a line feed would end the line. korvat has
// no ~ either: a word that begins with one is completed as the home folder
// it stands for, and that folder's path is what goes into the line.

// Installs the completion hooks into readline; call once before the first
// readline(). Matches and their display stay readline's file-name ones.
void zu_setup_completion();

// The text to insert for the completed (unquoted) name `name`. `typed` is
// the quote the word was opened with at the prompt (0 for none); the result
// starts with that quote, or else with the quote that the name needs, none
// when it needs none. `whole` closes the last quote (the name is complete);
// otherwise the result stops before the first character its quote cannot
// hold, so that the word stays open in one quote for the next Tab. `last`
// receives the quote the result ends in (0 for none).
std::string zu_quote_name(const std::string &name, char typed, bool whole, char &last);

// The name that the word `word` stands for: every pair of matching quotes
// removed, and an opening quote left without a partner dropped. `open` is
// the quote that the word is already inside when it begins (its opening
// quote stands before `word`), 0 for none.
std::string zu_unquote_word(const std::string &word, char open = 0);

// Whether byte `index` of `line` lies inside quotes, korvat's way: a quote
// opens a pair outside quotes, the same kind closes it.
bool zu_in_quotes(const char *line, int index);

#endif
