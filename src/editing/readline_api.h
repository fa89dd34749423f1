#ifndef KORVAT_READLINE_API_H
#define KORVAT_READLINE_API_H

// GNU readline, loaded only where it is used: by the prompt mode at a
// terminal, once, at start-up. korvat is not linked with readline (nor with
// the terminfo library that readline needs), so that a script, a -c text or
// piped input costs neither their loading nor their relocation. Every use of
// readline goes through the table `rl`: a function as rl.add_history(line), a
// variable through its address, as *rl.point = 0. readline's headers still
// give the types and the constants.

#include <cstdio>

#include <readline/history.h>
#include <readline/readline.h>
#include <readline/tilde.h>

// The functions and variables of readline that korvat uses, each under its
// readline name without the "rl_" prefix. All null until zu_readline_load
// has filled every one of them; a load that failed leaves them all null.
struct s_readline_api {
    // functions
    decltype(&::rl_initialize) initialize;
    decltype(&::rl_callback_handler_install) callback_handler_install;
    decltype(&::rl_callback_read_char) callback_read_char;
    decltype(&::rl_callback_handler_remove) callback_handler_remove;
    decltype(&::rl_callback_sigcleanup) callback_sigcleanup;
    decltype(&::rl_clear_pending_input) clear_pending_input;
    decltype(&::rl_free_line_state) free_line_state;
    decltype(&::rl_echo_signal_char) echo_signal_char;
    decltype(&::add_history) add_history;
    decltype(&::rl_replace_line) replace_line;
    decltype(&::rl_on_new_line) on_new_line;
    decltype(&::rl_redisplay) redisplay;
    decltype(&::rl_forced_update_display) forced_update_display;
    decltype(&::rl_crlf) crlf;
    decltype(&::rl_ding) ding;
    decltype(&::rl_read_key) read_key;
    decltype(&::rl_display_match_list) display_match_list;
    decltype(&::rl_pending_signal) pending_signal;
    decltype(&::rl_check_signals) check_signals;
    decltype(&::rl_reset_screen_size) reset_screen_size;
    decltype(&::rl_bracketed_paste_begin) bracketed_paste_begin;
    decltype(&::rl_get_keymap_by_name) get_keymap_by_name;
    decltype(&::rl_function_of_keyseq) function_of_keyseq;
    decltype(&::rl_bind_keyseq_in_map) bind_keyseq_in_map;
    decltype(&::rl_filename_completion_function) filename_completion_function;
    decltype(&::rl_completion_matches) completion_matches;
    decltype(&::tilde_expand_word) tilde_expand_word;
    // variables
    decltype(&::rl_readline_name) readline_name;
    decltype(&::rl_readline_state) readline_state;
    decltype(&::rl_instream) instream;
    decltype(&::rl_outstream) outstream;
    decltype(&::rl_persistent_signal_handlers) persistent_signal_handlers;
    decltype(&::rl_point) point;
    decltype(&::rl_end) end;
    decltype(&::rl_line_buffer) line_buffer;
    decltype(&::rl_getc_function) getc_function;
    decltype(&::rl_startup_hook) startup_hook;
    decltype(&::rl_completion_entry_function) completion_entry_function;
    decltype(&::rl_completion_display_matches_hook) completion_display_matches_hook;
    decltype(&::rl_completion_query_items) completion_query_items;
    decltype(&::rl_attempted_completion_function) attempted_completion_function;
    decltype(&::rl_attempted_completion_over) attempted_completion_over;
    decltype(&::rl_filename_completion_desired) filename_completion_desired;
    decltype(&::rl_filename_stat_hook) filename_stat_hook;
    decltype(&::rl_completion_word_break_hook) completion_word_break_hook;
    decltype(&::rl_completer_word_break_characters) completer_word_break_characters;
    decltype(&::rl_completer_quote_characters) completer_quote_characters;
    decltype(&::rl_completion_quote_character) completion_quote_character;
    decltype(&::rl_completion_found_quote) completion_found_quote;
    decltype(&::rl_completion_suppress_quote) completion_suppress_quote;
    decltype(&::rl_char_is_quoted_p) char_is_quoted_p;
    decltype(&::rl_filename_quote_characters) filename_quote_characters;
    decltype(&::rl_filename_quoting_function) filename_quoting_function;
    decltype(&::rl_filename_dequoting_function) filename_dequoting_function;
};
using t_readline_api = s_readline_api;

// The process's one table.
extern t_readline_api rl;

// Loads readline by the soname of the library korvat was built against and
// fills `rl`: 0, or 1 after "korvat: line editing unavailable: REASON" on
// standard error (the library is not there, is not one, or lacks a name of
// the table), with `rl` left empty. Call once.
int zu_readline_load();

#endif
