// Queues of the test implementation: named, owned by a process, read in
// their order; every write is recorded.
#include "state.h"

namespace veltplat::fake::impl {
namespace {

constexpr size_t kQueueCapacity = 4096; // elements, as in the real layer

} // namespace

APIRET DosCreateQueue(HQUEUE *phq, ULONG ulPriority, const char *pszName) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckCreateQueue(phq, ulPriority, pszName); rc != NO_ERROR) {
        return rc;
    }
    // NamedQueue passes over closed queues, so a name is free again once its owner has closed the
    // queue.
    if (f.NamedQueue(pszName)) {
        return ERROR_QUE_DUPLICATE;
    }
    // The low two bits select the reading order (QUE_FIFO, QUE_LIFO or QUE_PRIORITY); the other
    // bits are dropped.
    f.queues.push_back(Queue{pszName, f.pid, ulPriority & 3u, true, {}});
    HQUEUE h = f.nextQueue++;
    // The handle keeps an index because push_back may move the queues in memory. DosCloseQueue
    // leaves a closed queue's entry in the vector, so the indexes of the others stay right.
    f.queueHandles[h] = QueueHandle{f.queues.size() - 1, f.pid, true};
    *phq = h;
    return NO_ERROR;
}

APIRET DosOpenQueue(PID *ppid, HQUEUE *phq, const char *pszName) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckOpenQueue(ppid, phq, pszName); rc != NO_ERROR) {
        return rc;
    }
    Queue *q = f.NamedQueue(pszName);
    // A queue whose owner is no longer live counts as missing, even though it was not closed.
    if (!q || f.live.count(q->owner) == 0) {
        return ERROR_QUE_NAME_NOT_EXIST;
    }
    HQUEUE h = f.nextQueue++;
    // Each open gives a new handle. It is not the owner's, so closing it leaves the queue and its
    // elements alone.
    f.queueHandles[h] = QueueHandle{static_cast<size_t>(q - f.queues.data()), f.pid, false};
    *ppid = q->owner;
    *phq = h;
    return NO_ERROR;
}

APIRET DosWriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority) {
    State &f = F();
    // Both are copies made under the lock, so that the hook can run after its release: other
    // threads can then use the fake meanwhile, and the hook may replace itself.
    QueueWrite written;
    std::function<void(const QueueWrite &)> hook;
    {
        Lock lk(f.lock);
        Queue *q = f.HandleQueue(hq);
        if (!q || !q->open || f.live.count(q->owner) == 0) {
            return ERROR_QUE_INVALID_HANDLE;
        }
        if (APIRET rc = args::CheckWritePriority(q->order, ulPriority); rc != NO_ERROR) {
            return rc;
        }
        // Nobody reads while the test writes: a full queue fails at once
        // instead of waiting for room.
        if (q->elements.size() >= kQueueCapacity) {
            return ERROR_QUE_NO_MEMORY;
        }
        // The element carries the address and length, not the data, so the writer's memory must
        // stay valid until the reader is done with it.
        QueueElement e{f.pid, ulRequest, cbData, reinterpret_cast<uintptr_t>(pbData), ulPriority};
        // DosReadQueue takes the front element whatever the order, so the order is settled here by
        // the place of insertion.
        if (q->order == QUE_LIFO) {
            q->elements.push_front(e);
        } else if (q->order == QUE_PRIORITY) {
            // The new element goes before the first one of lower priority and thus behind its
            // equals. With 9, 5, 5, 2 waiting, a new 5 lands just before the 2.
            auto pos = std::find_if(q->elements.begin(), q->elements.end(),
                                    [&](const QueueElement &x) { return x.priority < ulPriority; });
            q->elements.insert(pos, e);
        } else {
            q->elements.push_back(e);
        }
        written = QueueWrite{q->name, hq, ulRequest, cbData, e.address, ulPriority, f.pid};
        f.queueWrites.push_back(written);
        hook = f.onQueueWrite;
    }
    if (hook) {
        hook(written);
    }
    return NO_ERROR;
}

// Nobody reads while the test writes: there is no one to wait for.
APIRET DosWriteQueueWithin(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority, ULONG) {
    return DosWriteQueue(hq, ulRequest, cbData, pbData, ulPriority);
}

APIRET DosReadQueue(HQUEUE hq, REQUESTDATA *pRequest, ULONG *pcbData, PVOID *ppbuf, ULONG ulTimeout, BYTE *pbPriority) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckReadQueue(pRequest, pcbData, ppbuf); rc != NO_ERROR) {
        return rc;
    }
    Queue *q = f.HandleQueue(hq);
    if (!q || !q->open) {
        return ERROR_QUE_INVALID_HANDLE;
    }
    if (q->owner != f.pid) {
        return ERROR_QUE_PROC_NOT_OWNED;
    }
    if (q->elements.empty()) {
        // An empty queue is answered at once for every timeout; just the code differs. 0 gives
        // ERROR_QUE_EMPTY, and 500 gives ERROR_TIMEOUT without half a second passing. The output
        // fields stay untouched.
        return ulTimeout == SEM_IMMEDIATE_RETURN ? ERROR_QUE_EMPTY : ERROR_TIMEOUT;
    }
    // Copied out because pop_front destroys the element.
    QueueElement e = q->elements.front();
    q->elements.pop_front();
    pRequest->pid = e.writer;
    pRequest->ulData = e.request;
    *pcbData = e.length;
    *ppbuf = reinterpret_cast<PVOID>(e.address);
    // The priority is optional: null means the caller does not want it.
    if (pbPriority) {
        *pbPriority = static_cast<BYTE>(e.priority);
    }
    return NO_ERROR;
}

APIRET DosCloseQueue(HQUEUE hq) {
    State &f = F();
    Lock lk(f.lock);
    QueueHandle *h = nullptr;
    Queue *q = f.HandleQueue(hq, &h);
    if (!q) {
        return ERROR_QUE_INVALID_HANDLE;
    }
    // Closing the creating handle closes the queue for everyone and drops what was unread. Other
    // handles still find the entry, but reads and writes through them give
    // ERROR_QUE_INVALID_HANDLE, while closing them still succeeds.
    if (h->owner) {
        q->open = false;
        q->elements.clear();
    }
    // This comes last because h points into this map. A second close of the same handle finds
    // nothing and is refused.
    f.queueHandles.erase(hq);
    return NO_ERROR;
}

} // namespace veltplat::fake::impl
