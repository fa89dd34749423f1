#ifndef KORVAT_UTILS_H
#define KORVAT_UTILS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "env/env.h"

// Quote state: 0 outside quotes, 1 inside single quotes, 2 inside double
// quotes. The state of position n describes the text before character n.
int zu_quote_step(int state, char c);
int zu_is_in_quote(std::string_view str, size_t n);

std::vector<std::string> zu_split_quoted(std::string_view s, char c);
size_t zu_seglen_quoted(std::string_view str, char c);
std::string &zu_quote_remover(std::string &str);
void zu_strshift(std::string &str, int shift);
std::string zu_strreplace(std::string_view str, std::string_view fill, size_t start, size_t stop);
size_t zu_strncpy(char *dst, const char *src, size_t n);
ssize_t zu_strnchr(std::string_view str, char c);
int zu_str_is_empty(std::string_view str);

// descriptor slots (utils/fd)
void zu_add_fd(int *fds, int fd);
void zu_closer(int *fds);

// program lookup (utils/zu_get_executable)
std::optional<std::string> zu_get_executable(const t_envlist &env, const std::string &name);
std::optional<std::string> zu_get_executable_with_path(const std::string &name);
std::optional<std::string> zu_get_executable_without_path(const t_envlist &env,
                                                          const std::string &name);

// numeric test of exit (utils/zu_atoi_check): 0 numeric, 1 not, 2 out of range
int zu_atoi_check(const char *nptr);

#endif
