#ifndef ZIPHOST_SYS_PER_THREAD_H_
#define ZIPHOST_SYS_PER_THREAD_H_

#include <pthread.h>

namespace ziphost {

// One T for each thread that asks for it, made on its first Get and destroyed when that
// thread ends. Use it instead of a thread_local whose type has a destructor: with
// MinGW-w64, such destructors run after the thread's thread_local storage has been
// freed, which corrupts the heap each time a thread ends. A thread key's destructor is
// handed its own pointer and touches nothing else. Meant for statics: the key is never
// deleted, since threads may still run while statics are destroyed.
template <typename T>
class PerThread {
 public:
  PerThread() {
    pthread_key_create(&key_, [](void* value) { delete static_cast<T*>(value); });
  }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  T& Get() {
    if (void* value = pthread_getspecific(key_)) return *static_cast<T*>(value);
    T* made = new T();
    pthread_setspecific(key_, made);
    return *made;
  }

 private:
  pthread_key_t key_;
};

}  // namespace ziphost

#endif  // ZIPHOST_SYS_PER_THREAD_H_
