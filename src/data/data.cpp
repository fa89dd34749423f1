#include "data/data.h"

#include "libzux/libzux.h"

// Remakes the decimal text of the exit code, which `$?` expands to. On
// allocation failure the text stays null and the message goes to standard
// output, without a line feed.
int zu_gen_exit_code(t_data &data) {
    data.exit_code_str.reset();
    char *text = zu_itoa(data.exit_code);
    if (!text) {
        zu_printf("korvat: malloc failed");
        return 1;
    }
    data.exit_code_str.reset(text);
    return 0;
}

char **zu_child_env(t_data &data) {
    s_env_cache &cache = data.child_env;

    if (!cache.valid) {
        cache.array.clear(); // nothing points into strs while it is remade
        cache.strs = env_to_strs(data.env);
        cache.array.reserve(cache.strs.size() + 1);
        for (std::string &str : cache.strs)
            cache.array.push_back(str.data());
        cache.array.push_back(nullptr);
        cache.valid = true;
    }
    return cache.array.data();
}

void zu_child_env_changed(t_data &data) {
    data.child_env.valid = false;
}
