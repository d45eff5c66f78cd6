#include "platform/audio_capture.h"

namespace meldo::platform {

std::string_view sample_type_name(SampleType type)
{
    switch (type) {
    case SampleType::I8:
        return "I8";
    case SampleType::I16:
        return "I16";
    case SampleType::I32:
        return "I32";
    case SampleType::I64:
        return "I64";
    case SampleType::U8:
        return "U8";
    case SampleType::U16:
        return "U16";
    case SampleType::U32:
        return "U32";
    case SampleType::U64:
        return "U64";
    case SampleType::F32:
        return "F32";
    case SampleType::F64:
        return "F64";
    }
    return "?";
}

} // namespace meldo::platform
