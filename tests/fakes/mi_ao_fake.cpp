/*
 * Implements the MI_AO C functions so that they drive no audio device and only record what they
 * were given. Each entry point fills a CallRecord and passes it to Log, which picks the result,
 * appends the record and returns that result to the caller. Log, the scripting functions and the
 * readers share one FakeState under its mutex. That state lasts as long as the process, so tests
 * in one binary see each other's calls and scripts unless Reset runs between them.
 */
#include "mi_ao_fake.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace mi_ao_fake {
namespace {

struct FakeState {
    std::mutex lock;
    std::vector<CallRecord> calls;
    std::deque<int32_t> sendResults;
    std::vector<std::pair<Call, int32_t>> refusals; // every call of this kind returns this
    int32_t reportedVolume = -10;
};

FakeState &State()
{
    // Built on first use; the language makes that initialisation thread-safe, so threads racing
    // here still get one object.
    static FakeState state;
    return state;
}

// Choosing the result and appending happen under one lock, so scripted results are handed out in
// log order.
int32_t Log(CallRecord record)
{
    FakeState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (record.call == Call::SendFrame && !state.sendResults.empty()) {
        record.result = state.sendResults.front();
        state.sendResults.pop_front();
    }
    // Runs after the script, so a refusal wins, yet the scripted entry is already used up. There
    // is no break: after refusals of 5 and then 7 for one call, 7 is returned.
    for (const auto &refusal : state.refusals)
        if (refusal.first == record.call)
            record.result = refusal.second;
    int32_t result = record.result;
    state.calls.push_back(std::move(record));
    return result;
}

} // namespace

const char *CallName(Call call)
{
    // Without a default case, compilers that check enum switches can report an enumerator missing
    // here.
    switch (call) {
    case Call::InitDev: return "InitDev";
    case Call::DeInitDev: return "DeInitDev";
    case Call::SetPubAttr: return "SetPubAttr";
    case Call::GetPubAttr: return "GetPubAttr";
    case Call::Enable: return "Enable";
    case Call::Disable: return "Disable";
    case Call::EnableChn: return "EnableChn";
    case Call::DisableChn: return "DisableChn";
    case Call::SetVolume: return "SetVolume";
    case Call::GetVolume: return "GetVolume";
    case Call::SendFrame: return "SendFrame";
    }
    return "?";
}

void Reset()
{
    FakeState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.calls.clear();
    state.sendResults.clear();
    state.refusals.clear();
    state.reportedVolume = -10;
}

std::vector<CallRecord> Calls()
{
    FakeState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.calls;
}

std::vector<std::string> CallNames()
{
    std::vector<std::string> names;
    // Calls() takes the mutex itself and returns a copy; holding the lock around this loop would
    // deadlock.
    for (const CallRecord &record : Calls())
        names.emplace_back(CallName(record.call));
    return names;
}

void ScriptSendFrameResults(std::vector<int32_t> results)
{
    FakeState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Replaces whatever is left of an earlier script instead of adding to it.
    state.sendResults.assign(results.begin(), results.end());
}

void RefuseCall(Call call, int32_t result)
{
    FakeState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.refusals.emplace_back(call, result);
}

void SetReportedVolume(int32_t volumeDb)
{
    FakeState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.reportedVolume = volumeDb;
}

} // namespace mi_ao_fake

using mi_ao_fake::Call;
using mi_ao_fake::CallRecord;

namespace {

CallRecord NewRecord(Call call)
{
    CallRecord record;
    record.call = call;
    return record;
}

} // namespace

extern "C" {

int32_t MI_AO_InitDev(void *initParam)
{
    CallRecord record = NewRecord(Call::InitDev);
    record.pointer = initParam;
    return mi_ao_fake::Log(std::move(record));
}

int32_t MI_AO_DeInitDev(void) { return mi_ao_fake::Log(NewRecord(Call::DeInitDev)); }

int32_t MI_AO_SetPubAttr(int32_t dev, const AoPubAttr *attr)
{
    CallRecord record = NewRecord(Call::SetPubAttr);
    record.dev = dev;
    record.pointer = attr;
    // A null attr is still logged, with attrBytes left all zero.
    if (attr != nullptr)
        std::memcpy(record.attrBytes.data(), attr, sizeof *attr);
    return mi_ao_fake::Log(std::move(record));
}

int32_t MI_AO_GetPubAttr(int32_t dev, AoPubAttr *attr)
{
    CallRecord record = NewRecord(Call::GetPubAttr);
    record.dev = dev;
    record.pointer = attr;
    return mi_ao_fake::Log(std::move(record));
}

int32_t MI_AO_Enable(int32_t dev)
{
    CallRecord record = NewRecord(Call::Enable);
    record.dev = dev;
    return mi_ao_fake::Log(std::move(record));
}

int32_t MI_AO_Disable(int32_t dev)
{
    CallRecord record = NewRecord(Call::Disable);
    record.dev = dev;
    return mi_ao_fake::Log(std::move(record));
}

int32_t MI_AO_EnableChn(int32_t dev, int32_t chn)
{
    CallRecord record = NewRecord(Call::EnableChn);
    record.dev = dev;
    record.chn = chn;
    return mi_ao_fake::Log(std::move(record));
}

int32_t MI_AO_DisableChn(int32_t dev, int32_t chn)
{
    CallRecord record = NewRecord(Call::DisableChn);
    record.dev = dev;
    record.chn = chn;
    return mi_ao_fake::Log(std::move(record));
}

int32_t MI_AO_SetVolume(int32_t dev, int32_t chn, int32_t volumeDb, int32_t fading)
{
    CallRecord record = NewRecord(Call::SetVolume);
    record.dev = dev;
    record.chn = chn;
    record.volumeDb = volumeDb;
    record.fading = fading;
    return mi_ao_fake::Log(std::move(record));
}

int32_t MI_AO_GetVolume(int32_t dev, int32_t chn, int32_t *volumeDb)
{
    CallRecord record = NewRecord(Call::GetVolume);
    record.dev = dev;
    record.chn = chn;
    record.pointer = volumeDb;
    // The value comes from SetReportedVolume, not from earlier SetVolume calls, and is written
    // even when the call is refused. The guard must end with this block, because Log locks the
    // same non-recursive mutex.
    if (volumeDb != nullptr) {
        std::lock_guard<std::mutex> guard(mi_ao_fake::State().lock);
        *volumeDb = mi_ao_fake::State().reportedVolume;
    }
    return mi_ao_fake::Log(std::move(record));
}

int32_t MI_AO_SendFrame(int32_t dev, int32_t chn, const AoFrame *frame, int32_t timeoutMs)
{
    CallRecord record = NewRecord(Call::SendFrame);
    record.dev = dev;
    record.chn = chn;
    record.timeoutMs = timeoutMs;
    record.pointer = frame;
    if (frame != nullptr) {
        std::memcpy(record.frameBytes.data(), frame, sizeof *frame);
        record.data = frame->data;
        record.length = frame->length;
        if (frame->data != nullptr) {
            const auto *samples = static_cast<const int16_t *>(frame->data);
            // The length counts bytes, two per sample: 4096 gives 2048 samples. They are copied so
            // that a test can compare them after the caller has reused its buffer; record.data
            // keeps only the address.
            record.samples.assign(samples, samples + frame->length / 2);
        }
    }
    return mi_ao_fake::Log(std::move(record));
}

} // extern "C"
