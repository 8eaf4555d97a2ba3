/*
 * Maps a counting semaphore onto POSIX calls; it starts at zero and is shared only between this
 * process's threads.
 */
#include "common/Semaphore.h"

namespace Threading {

KernelSemaphore::KernelSemaphore() {
    sem_init(&m_sema, 0, 0);
}

KernelSemaphore::~KernelSemaphore() {
    sem_destroy(&m_sema);
}

void KernelSemaphore::Post() {
    sem_post(&m_sema);
}

void KernelSemaphore::Wait() {
    sem_wait(&m_sema);
}

bool KernelSemaphore::TryWait() {
    return sem_trywait(&m_sema) == 0;
}

}  // namespace Threading
