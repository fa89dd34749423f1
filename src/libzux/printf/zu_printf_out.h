#ifndef KORVAT_ZU_PRINTF_OUT_H
#define KORVAT_ZU_PRINTF_OUT_H

// The formatted-output routines that add their bytes to a call's t_zu_out.
// Each public routine of the same name without "out_" runs one of these on
// a t_zu_out of its own and flushes it; zu_vdprintf runs them on one shared
// by the whole call. Counts and results are those of the public routines.

#include <cstdarg>

#include "libzux/libzux.h"

int zu_out_dprintflag(t_zu_out *out, const char *format, va_list *list);
int zu_out_dprintarg(t_zu_out *out, char c, va_list *list);
int zu_out_putchar_p(t_zu_out *out, char c);
int zu_out_putstr_p(t_zu_out *out, const char *s);
int zu_out_dprintul_base(t_zu_out *out, unsigned long long n, const char *base);
int zu_out_dprintl_base(t_zu_out *out, long long n, const char *base);
int zu_out_dprintptr(t_zu_out *out, void *ptr);
int zu_out_dprintstrtab(t_zu_out *out, char **tab);

#endif
