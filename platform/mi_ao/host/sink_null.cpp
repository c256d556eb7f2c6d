// null: the device plays, paced as usual, into nothing.
#include "sink.h"

namespace {

int nullState;

void *OpenNull(const char *, const AoFormat &) { return &nullState; }
void WriteNull(void *, const int16_t *, size_t) {}
void CloseNull(void *) {}

} // namespace

const AoSinkType kNullSinkType = {"null", AoTap::Played, nullptr, OpenNull, WriteNull, CloseNull, nullptr};
