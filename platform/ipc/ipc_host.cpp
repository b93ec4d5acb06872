// Bring-up of the host side of the inter-processor layer: the shared message heap under each
// co-processor's id, and the co-processors attached with their configuration servers running.
#include "ipc_host.h"

#include <memory>
#include <mutex>

#include <ipc_msgq.h>
#include <msgq_heap.h>
#include <rt_startup.h>

#include "coprocs.h"
#include "logger_server.h"

using coproc::kCoprocs;

namespace {

struct Host {
    std::mutex lock;
    bool up = false;
    std::unique_ptr<coproc::LoggerServer> servers[CoreType_NUM];
};

Host &host() {
    static Host *h = new Host; // never destroyed: the co-processors run until the process ends
    return *h;
}

// Called with the lock held: undoes what a bring-up did, the first `heaps` registrations too.
void takeDown(Host &h, int heaps) {
    for (auto &server : h.servers)
        server.reset();
    while (heaps > 0)
        MsgQ_unregisterHeap(kCoprocs[--heaps].heapId);
}

} // namespace

int IpcHost_setup(void) {
    Runtime_require("IpcHost_setup");
    Host &h = host();
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.up)
        return 0;
    int heaps = 0;
    while (heaps < CoreType_NUM && MsgQ_registerHeap(&msgq::sharedHeap(), kCoprocs[heaps].heapId) >= 0)
        ++heaps;
    bool ok = heaps == CoreType_NUM;
    for (int i = 0; ok && i < CoreType_NUM; ++i) {
        h.servers[i] = std::make_unique<coproc::LoggerServer>(kCoprocs[i]);
        ok = h.servers[i]->start();
    }
    if (!ok) {
        takeDown(h, heaps);
        return -1;
    }
    h.up = true;
    return 0;
}

void IpcHost_teardown(void) {
    Host &h = host();
    std::lock_guard<std::mutex> hold(h.lock);
    if (!h.up)
        return;
    takeDown(h, CoreType_NUM);
    h.up = false;
}
