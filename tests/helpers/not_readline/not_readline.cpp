// A shared library that loads fine and offers none of readline's names.
extern "C" int not_readline_at_all() {
    return 0;
}
