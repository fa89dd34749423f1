// The table of readline's functions and variables, filled by one dlopen.

#include "editing/readline_api.h"

#include <dlfcn.h>

#include "libzux/libzux.h"

// Binds readline at run time: one load opens the library, looks up each name of the table in it,
// and publishes the addresses in this single shared object. The lookups go into a local table
// first, and only a complete one is copied here, so other code finds either all the pointers or
// none. The object starts zeroed, so a call or a dereference through it before a successful load
// goes through a null pointer.
t_readline_api rl{};

namespace {

// Takes the address of `name` from `lib` into `slot`: false when the
// library has no such name.
template <class T>
bool take(void *lib, const char *name, T &slot) {
    // T is deduced from the slot, so one template serves both kinds of entry: a function's slot
    // receives its entry point, a variable's slot the address of the library's own object, so that
    // *rl.point reads and writes readline's cursor itself. The cast checks nothing: the name and
    // the slot must be paired correctly by hand.
    slot = reinterpret_cast<T>(dlsym(lib, name));
    // A missing name leaves null in the slot and its reason in dlerror for the loader to print.
    return slot != nullptr;
}

// Every name of the table: false at the first one missing.
bool fill(void *lib, t_readline_api &api) {
    // The chain stops at the first failure, so the pending dlerror text names that symbol. A
    // member added to the table needs its line here too, or it would stay null while the load
    // reports success.
    return take(lib, "rl_callback_handler_install", api.callback_handler_install) &&
           take(lib, "rl_initialize", api.initialize) &&
           take(lib, "rl_callback_read_char", api.callback_read_char) &&
           take(lib, "rl_callback_handler_remove", api.callback_handler_remove) &&
           take(lib, "rl_callback_sigcleanup", api.callback_sigcleanup) &&
           take(lib, "rl_clear_pending_input", api.clear_pending_input) &&
           take(lib, "rl_free_line_state", api.free_line_state) &&
           take(lib, "rl_echo_signal_char", api.echo_signal_char) &&
           take(lib, "add_history", api.add_history) &&
           take(lib, "rl_replace_line", api.replace_line) &&
           take(lib, "rl_on_new_line", api.on_new_line) &&
           take(lib, "rl_redisplay", api.redisplay) &&
           take(lib, "rl_forced_update_display", api.forced_update_display) &&
           take(lib, "rl_crlf", api.crlf) && take(lib, "rl_ding", api.ding) &&
           take(lib, "rl_read_key", api.read_key) &&
           take(lib, "rl_display_match_list", api.display_match_list) &&
           take(lib, "rl_pending_signal", api.pending_signal) &&
           take(lib, "rl_check_signals", api.check_signals) &&
           take(lib, "rl_reset_screen_size", api.reset_screen_size) &&
           take(lib, "rl_bracketed_paste_begin", api.bracketed_paste_begin) &&
           take(lib, "rl_get_keymap_by_name", api.get_keymap_by_name) &&
           take(lib, "rl_function_of_keyseq", api.function_of_keyseq) &&
           take(lib, "rl_bind_keyseq_in_map", api.bind_keyseq_in_map) &&
           take(lib, "rl_filename_completion_function", api.filename_completion_function) &&
           take(lib, "rl_completion_matches", api.completion_matches) &&
           take(lib, "tilde_expand_word", api.tilde_expand_word) &&
           take(lib, "rl_readline_name", api.readline_name) &&
           take(lib, "rl_readline_state", api.readline_state) &&
           take(lib, "rl_instream", api.instream) && take(lib, "rl_outstream", api.outstream) &&
           take(lib, "rl_persistent_signal_handlers", api.persistent_signal_handlers) &&
           take(lib, "rl_point", api.point) && take(lib, "rl_end", api.end) &&
           take(lib, "rl_line_buffer", api.line_buffer) &&
           take(lib, "rl_getc_function", api.getc_function) &&
           take(lib, "rl_startup_hook", api.startup_hook) &&
           take(lib, "rl_completion_entry_function", api.completion_entry_function) &&
           take(lib, "rl_completion_display_matches_hook", api.completion_display_matches_hook) &&
           take(lib, "rl_completion_query_items", api.completion_query_items) &&
           take(lib, "rl_attempted_completion_function", api.attempted_completion_function) &&
           take(lib, "rl_attempted_completion_over", api.attempted_completion_over) &&
           take(lib, "rl_filename_completion_desired", api.filename_completion_desired) &&
           take(lib, "rl_filename_stat_hook", api.filename_stat_hook) &&
           take(lib, "rl_completion_word_break_hook", api.completion_word_break_hook) &&
           take(lib, "rl_completer_word_break_characters", api.completer_word_break_characters) &&
           take(lib, "rl_completer_quote_characters", api.completer_quote_characters) &&
           take(lib, "rl_completion_quote_character", api.completion_quote_character) &&
           take(lib, "rl_completion_found_quote", api.completion_found_quote) &&
           take(lib, "rl_completion_suppress_quote", api.completion_suppress_quote) &&
           take(lib, "rl_char_is_quoted_p", api.char_is_quoted_p) &&
           take(lib, "rl_filename_quote_characters", api.filename_quote_characters) &&
           take(lib, "rl_filename_quoting_function", api.filename_quoting_function) &&
           take(lib, "rl_filename_dequoting_function", api.filename_dequoting_function);
}

} // namespace

// After a success the handle is deliberately not closed, since the addresses in the table are good
// only while the library stays loaded.
int zu_readline_load() {
    // every reference bound now: a name readline lacks shows here, not at
    // its first use in the middle of a line
    void *lib = dlopen(KORVAT_READLINE_SONAME, RTLD_NOW | RTLD_LOCAL);
    // Filled apart from rl, because a lookup that fails midway leaves the earlier slots already
    // set.
    t_readline_api api{};

    // A null handle must not reach fill, where dlsym could search the program's default scope
    // instead of failing.
    if (lib && fill(lib, api)) {
        rl = api;
        return 0;
    }
    // Read and printed before dlclose, which can replace the message or invalidate its text.
    // Reading also clears the error, so it is fetched once and kept.
    const char *why = dlerror();
    zu_eprintf("korvat: line editing unavailable: %s\n", why ? why : "unknown error");
    if (lib)
        dlclose(lib);
    // The partly filled local table is dropped here, so no address from the closed library
    // survives.
    return 1;
}
