// Line preparation on long lines: the syntax check, the formatter (spacing,
// collapsing and expansion), the expansion alone, and the stages of a line
// before anything runs (check, preparation, plan), over lines of 10 KB,
// 100 KB and 1 MB of words, quoted words, operator runs and $ references;
// and those stages over lines of plain words without $, which are planned
// from their own tokens. The cost must grow linearly with the length of the
// line.
//
// prepare_bench --dump=N writes the line of N bytes to standard output (for
// comparisons with other interpreters) and runs no benchmark.

#include <benchmark/benchmark.h>

#include <string>

#include "data/data.h"
#include "env/env.h"
#include "format/format.h"
#include "libzux/libzux.h"
#include "parse/parse.h"
#include "syntax/syntax.h"

namespace {

// A line that passes the syntax check: copies of one mixed unit joined by
// blanks, cut back to whole units below size bytes.
std::string make_line(size_t size) {
    const std::string unit = "echo \"a  b $A|c\" 'd $B >e'  x>f<<g $HOME/x "
                             "$A$B|cat>>o  $? w$NOPE <in wc   -l";
    std::string line;

    while (line.size() + unit.size() + 1 <= size) {
        if (!line.empty())
            line += ' ';
        line += unit;
    }
    return line;
}

t_data make_data() {
    t_data data{};

    add_sort(data.env, t_env{"A", "hello", true});
    add_sort(data.env, t_env{"B", "x y", true});
    add_sort(data.env, t_env{"HOME", "/home/user", true});
    add_sort(data.env, t_env{"PATH", "/usr/local/bin:/usr/bin:/bin", true});
    data.exit_code = 0;
    data.exit_code_str = zu_str(zu_itoa(0));
    return data;
}

void syntax_check(benchmark::State &state) {
    const std::string line = make_line(static_cast<size_t>(state.range(0)));
    t_data data = make_data();

    for (auto _ : state)
        benchmark::DoNotOptimize(zu_syntax_verif(data, line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void expansion(benchmark::State &state) {
    const std::string line = make_line(static_cast<size_t>(state.range(0)));
    const t_data data = make_data();

    for (auto _ : state)
        benchmark::DoNotOptimize(zu_env_filler(data.env, data.exit_code_str.get(), line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// The driver's first two stages: the check, then the formatter (which ends
// with the expansion).
void prepare_line(benchmark::State &state) {
    const std::string line = make_line(static_cast<size_t>(state.range(0)));
    t_data data = make_data();

    for (auto _ : state) {
        if (zu_syntax_verif(data, line) != 0) {
            state.SkipWithError("the line was rejected");
            break;
        }
        benchmark::DoNotOptimize(zu_formater(data, line));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

// A line of words of ten bytes, with no $ and no operator.
std::string make_words(size_t size) {
    std::string line = "echo";

    for (size_t k = 0; line.size() + 11 <= size; k++)
        line += " word" + std::to_string(100000 + k).substr(1);
    return line;
}

// zu_line_plan on a copy of the line, which it releases once planned.
void plan_stages(benchmark::State &state, const std::string &line) {
    t_data data = make_data();

    for (auto _ : state) {
        std::string text = line;
        t_line planned;
        if (zu_line_plan(data, text, planned) != 0) {
            state.SkipWithError("the line was rejected");
            break;
        }
        benchmark::DoNotOptimize(planned);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void line_plan(benchmark::State &state) {
    plan_stages(state, make_line(static_cast<size_t>(state.range(0))));
}

void line_plan_words(benchmark::State &state) {
    plan_stages(state, make_words(static_cast<size_t>(state.range(0))));
}

BENCHMARK(syntax_check)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(expansion)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(prepare_line)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(line_plan)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(line_plan_words)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && zu_strncmp(argv[1], "--dump=", 7) == 0) {
        zu_putstr_fd(make_line(static_cast<size_t>(zu_atoi(argv[1] + 7))).c_str(), 1);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
