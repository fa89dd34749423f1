#ifndef KORVAT_BUILTINS_H
#define KORVAT_BUILTINS_H

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "env/env.h"

// Each builtin gets the arguments after its name and writes its normal
// output to fd; the result is its status.
using t_args = std::span<const std::string>;

// The builtins' output goes out through these: 0 when every byte of text was
// written to fd; else 1, after "korvat: NAME: write error: " and the
// system's reason on descriptor 2. builtin_write_some writes a listing only
// once it holds BUILTIN_WRITE_PIECE bytes, and empties it then.
constexpr size_t BUILTIN_WRITE_PIECE = 65536;
int builtin_write(const char *name, int fd, std::string_view text);
int builtin_write_some(const char *name, int fd, std::string &listing);

std::optional<std::string> get_pwd(int fd);
int pwd(int fd);
int move_folder(t_args args, int fd);
int make_move(const std::string &path, int fd);
int zu_exit(t_args args);
int echo(int fd, t_args strs);
int check_argument(const char *str, int *check);
int is_space(char c);

int zu_export(t_envlist &env, t_args args, int fd);
int print_export(const t_envlist &env, int fd);
int add_export(t_envlist &env, const std::string &arg);
int set_key_value_export(const t_envlist &env, const std::string &arg, std::string &key,
                         std::string &value);
int unset(t_envlist &env, t_args args, int fd);
int print_env(const t_envlist &env, int fd);

#endif
