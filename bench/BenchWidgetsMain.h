#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

// A benchmark main with a widgets application, for benchmarks that show windows.
#define OSTREVAN_WIDGETS_BENCHMARK_MAIN()                                                          \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QApplication app(argc, argv);                                                              \
        benchmark::Initialize(&argc, argv);                                                        \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                    \
            return 1;                                                                              \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }
