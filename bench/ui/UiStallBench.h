#pragma once
// The user-interface thread's stalls with a million log lines (UiStallBench.cpp): registered by the main of
// whichever benchmark executable runs them, once its QApplication exists.
void registerUiStallBenchmarks();
