"""What korvat shows as its prompt, stated once for the tests and the
benchmarks (this module needs nothing but the standard library)."""
import os


def prompt_of(cwd):
    """The prompt korvat shows in the folder `cwd`: the folder's real path
    followed by "$ ", as bytes."""
    return (os.path.realpath(cwd) + "$ ").encode()
