#pragma once
// Lock contracts for clang's thread-safety analysis (-Wthread-safety). Other compilers see
// nothing: the annotations only let clang check, at compile time, which lock a member or a
// function needs; they never change the code that runs.
#if defined(__clang__)
#define ZPK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZPK_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define ZPK_CAPABILITY(name) ZPK_THREAD_ANNOTATION(capability(name))
// A guard object that holds a lock from its construction to its destruction.
#define ZPK_SCOPED_CAPABILITY ZPK_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held.
#define ZPK_GUARDED_BY(x) ZPK_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose pointee is read or written only with the lock held.
#define ZPK_PT_GUARDED_BY(x) ZPK_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds the lock.
#define ZPK_REQUIRES(...) ZPK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the lock and returns holding it.
#define ZPK_ACQUIRE(...) ZPK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function releases the lock.
#define ZPK_RELEASE(...) ZPK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the lock when it returns `result`.
#define ZPK_TRY_ACQUIRE(...) ZPK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function takes the lock itself: the caller must not hold it.
#define ZPK_EXCLUDES(...) ZPK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// After the call the lock counts as held (the caller's state proves it; nothing is taken).
#define ZPK_ASSERT_CAPABILITY(x) ZPK_THREAD_ANNOTATION(assert_capability(x))
// The function returns (a pointer to) this lock.
#define ZPK_RETURN_CAPABILITY(x) ZPK_THREAD_ANNOTATION(lock_returned(x))
// The function is left out of the analysis; say why where it is used.
#define ZPK_NO_THREAD_SAFETY_ANALYSIS ZPK_THREAD_ANNOTATION(no_thread_safety_analysis)
