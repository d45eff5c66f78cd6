#include "speech/speech_worker.h"

int main() { return meldo::run_speech_worker(); }
