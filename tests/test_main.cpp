// The main() of every test program. Test programs lie apart from the program, so those that
// speak with a built-in voice name the real speech worker of the build.

#include "speech/builtin_voices.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    meldo::use_speech_worker({ MELDO_SPEECH_WORKER, {} });
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
