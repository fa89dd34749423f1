#include "builtins/builtins.h"
#include "libzux/libzux.h"
#include "utils/utils.h"

namespace {
// Writes the refusal of one export argument, in its visible form
// (zu_visible), on descriptor 2; returns 1.
int error(const std::string &str) {
    std::string message = "bash: export: `";

    message.append(zu_visible(str.c_str()));
    message.append("': not a valid identifier\n");
    zu_write_all(2, message.data(), message.size());
    return 1;
}
} // namespace

// The listing goes out in pieces of BUILTIN_WRITE_PIECE bytes or so, made
// in one buffer that is emptied after each.
int print_export(const t_envlist &env, int fd) {
    std::string listing = builtin_listing();

    for (const t_env_entry entry : env) {
        listing.append("declare -x ");
        listing.append(entry.key);
        if (entry.value) {
            listing.append("=\"");
            listing.append(*entry.value);
            listing.append("\"\n");
        } else
            listing.push_back('\n');
        if (builtin_write_some("export", fd, listing))
            return 1;
    }
    return builtin_write("export", fd, listing);
}

int set_key_value_export(const t_envlist &env, const std::string &arg, std::string &key,
                         std::string &value) {
    const size_t eq = arg.find('=');

    key.assign(arg, 0, eq);
    if (key.empty())
        return 1;
    const std::string_view text = std::string_view(arg).substr(eq + 1);
    if (possible_key(key) == e_key::name_plus) {
        key.pop_back();
        const std::optional<std::string_view> current = get_value_by_key(key, env);
        std::string joined;
        joined.reserve((current ? current->size() : 0) + text.size());
        if (current)
            joined.append(*current);
        joined.append(text);
        value = std::move(joined);
    } else
        value.assign(text);
    return 0;
}

int add_export(t_envlist &env, const std::string &arg) {
    if (arg.find('=') == std::string::npos) {
        if (possible_key(arg) != e_key::name)
            return error(arg);
        // An existing variable keeps its value and its original flag; one
        // without a value is set to no value again, which changes nothing.
        if (!get_value_by_key(arg, env))
            create_value_by_key(arg, std::nullopt, env);
        return 0;
    }
    const std::string_view name(arg.data(), arg.find('='));
    const e_key kind = possible_key(name);
    // "+" alone names nothing; NAME+ appends to NAME's value
    if (kind == e_key::invalid || (kind == e_key::name_plus && name.size() == 1))
        return error(arg);
    if (kind == e_key::name_plus) {
        std::string key;
        std::string value;
        set_key_value_export(env, arg, key, value);
        create_value_by_key(key, value, env);
    } else
        create_value_by_key(name, std::string_view(arg).substr(name.size() + 1), env);
    return 0;
}

int zu_export(t_envlist &env, t_args args, int fd) {
    if (args.empty())
        return print_export(env, fd);
    int status = 0;
    // A refusal does not stop the loop, and the OR keeps it: results 0, 1, 0 give 1, with the
    // first and third arguments applied.
    for (const std::string &arg : args)
        status |= add_export(env, arg);
    return status;
}
