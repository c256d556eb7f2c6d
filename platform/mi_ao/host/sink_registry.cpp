/*
 * Splits a sink choice into a type and its argument, then drives that type's callbacks through an
 * AoSink. OpenSink pairs the type with the state its open callback returned. A null type marks a
 * sink that is absent or failed to open, so the later calls on it do nothing.
 */
#include "sink.h"

#include <cstring>

namespace {

const AoSinkType *const kSinkTypes[] = {
    &kWavSinkType,
    &kNullSinkType,
    &kAlsaSinkType,
};

} // namespace

const AoSinkType *FindSinkType(const char *sinkChoice, const char **argument)
{
    // Only the first colon splits: "wav:a:b" gives nameLength 3 and the argument "a:b".
    const char *colon = std::strchr(sinkChoice, ':');
    const size_t nameLength = colon != nullptr ? static_cast<size_t>(colon - sinkChoice) : std::strlen(sinkChoice);
    for (const AoSinkType *type : kSinkTypes) {
        if (std::strlen(type->name) == nameLength && std::strncmp(type->name, sinkChoice, nameLength) == 0) {
            *argument = colon != nullptr ? colon + 1 : "";
            return type;
        }
    }
    return nullptr;
}

AoSink OpenSink(const AoSinkType *type, const char *argument, const AoFormat &format)
{
    if (type == nullptr)
        return {nullptr, nullptr};
    void *state = type->open(argument, format);
    return {state != nullptr ? type : nullptr, state};
}

void WriteSink(AoSink &sink, const int16_t *samples, size_t count)
{
    if (sink.type != nullptr && count > 0)
        sink.type->write(sink.state, samples, count);
}

void FlushSink(AoSink &sink)
{
    if (sink.type != nullptr && sink.type->flush != nullptr)
        sink.type->flush(sink.state);
}

void CloseSink(AoSink &sink)
{
    if (sink.type != nullptr)
        sink.type->close(sink.state);
    sink = {nullptr, nullptr};
}
