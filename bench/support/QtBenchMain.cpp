// The main of the benchmarks that need a QApplication: offscreen unless QT_QPA_PLATFORM says otherwise, the
// user-interface thread's stalls registered beside whatever the executable's own files register.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "bench/ui/UiStallBench.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerUiStallBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
