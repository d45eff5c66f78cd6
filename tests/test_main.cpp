// The main() of every test program: a test program that speaks with a built-in voice starts
// itself as the speech worker, as the program does.

#include "speech/speech_worker.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (argc > 1 && argv[1] == meldo::kSpeechWorkerSwitch)
        return meldo::run_speech_worker();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
