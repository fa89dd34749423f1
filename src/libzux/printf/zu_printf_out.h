#ifndef KORVAT_ZU_PRINTF_OUT_H
#define KORVAT_ZU_PRINTF_OUT_H

// The routines of the formatted-output engine. Each adds its bytes to the
// t_zu_out of the zu_vdprintf call that runs it and returns how many it
// added (the count that the call reports), or -1.

#include <cstdarg>

#include "libzux/libzux.h"

// The conversion that begins at format: the "%" and its digits are skipped
// and the conversion character goes to zu_out_dprintarg. -1 when no
// conversion begins at format.
int zu_out_dprintflag(t_zu_out *out, const char *format, va_list *list);
// Takes the value for the conversion character c from list and adds it. The
// terminator takes no value, adds nothing and gives 0; a byte that is not a
// conversion character gives -1.
int zu_out_dprintarg(t_zu_out *out, char c, va_list *list);
// The byte c; 1.
int zu_out_putchar_p(t_zu_out *out, char c);
// s, or "(null)" for a null pointer.
int zu_out_putstr_p(t_zu_out *out, const char *s);
// n in the digit set base, most significant digit first: the number of
// digits, or -1 with nothing added when base is null or invalid (shorter
// than 2, or a character occurs twice).
int zu_out_dprintul_base(t_zu_out *out, unsigned long long n, const char *base);
// "-" for a negative n, then the magnitude in base: the total, or -1 with
// nothing added when base is null or invalid.
int zu_out_dprintl_base(t_zu_out *out, long long n, const char *base);
// The "%p" conversion: "(nil)" for null, else "0x" and the address in
// lower-case hexadecimal without leading zeros.
int zu_out_dprintptr(t_zu_out *out, void *ptr);
// The "%S" conversion: each string of a null-ended array followed by a line
// feed; the sum of the lengths plus one per string (a null array adds
// nothing).
int zu_out_dprintstrtab(t_zu_out *out, char **tab);

#endif
