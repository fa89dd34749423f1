#include "env/env_store.h"
#include "libzux/libzux.h"

// The bytes of a start-up string before its first "=" (all of it when there
// is none).
std::string get_key(const char *str) {
    const ssize_t i = zu_strchri(str, '=');

    if (i < 0)
        return std::string(str, zu_strlen(str));
    return std::string(str, static_cast<size_t>(i));
}

// The bytes of a start-up string after its first "=" (empty when nothing
// follows it, or when there is no "=").
std::string get_value(const char *str) {
    const ssize_t i = zu_strchri(str, '=');

    if (i < 0)
        return std::string();
    return std::string(str + i + 1);
}

// Index of the first c in s, or -1 (also for the zero byte).
int get_index(const char *s, char c) {
    return static_cast<int>(zu_strchri(s, c));
}

// Removes every entry named key (a name can occur more than once from
// start-up): 0 when one was removed, 1 when there was none (the list is then
// unchanged).
int delete_by_key(std::string_view key, t_envlist &head) {
    return env_slot_remove(head, key);
}

namespace {
struct s_name_bytes {
    bool name[256];  // ASCII letters, digits and "_"
    bool digit[256]; // ASCII digits
};

constexpr s_name_bytes make_name_bytes() {
    s_name_bytes t{};

    for (int c = '0'; c <= '9'; c++) {
        t.name[c] = true;
        t.digit[c] = true;
    }
    for (int c = 'A'; c <= 'Z'; c++) {
        t.name[c] = true;
        t.name[c - 'A' + 'a'] = true;
    }
    t.name[static_cast<unsigned char>('_')] = true;
    return t;
}

constexpr s_name_bytes name_bytes = make_name_bytes();

bool is_name_byte(char c) {
    return name_bytes.name[static_cast<unsigned char>(c)];
}
} // namespace

e_key possible_key(std::string_view key) {
    if (key.empty() || name_bytes.digit[static_cast<unsigned char>(key[0])])
        return e_key::invalid;
    for (size_t i = 0; i + 1 < key.size(); i++)
        if (!is_name_byte(key[i]))
            return e_key::invalid;
    if (key.back() == '+')
        return e_key::name_plus;
    if (is_name_byte(key.back()))
        return e_key::name;
    return e_key::invalid;
}
