#pragma once

// The bytes of a named event in shared memory, shared by every process that
// opens the event. Only NamedEvent.cpp and the tests that forge or hold such
// an object use this header.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <pthread.h>

struct TNamedEventShared
{
    // Written last by the creator, after the mutex and the condition are
    // ready; an opener trusts nothing before it reads these two.
    uint32_t magic;
    uint32_t layoutSize;
    pthread_mutex_t mutex;  // process-shared, robust
    pthread_cond_t changed; // process-shared, CLOCK_MONOTONIC
    uint32_t signalled;
    uint32_t reserved;
};

constexpr uint32_t NamedEventMagic = 0x54564576u; // "vEVT"

// The shared-memory object name of an event name: "Global\name" gives
// "/Global.name", anything else "/Local.<uid>.name" ("Local\" dropped).
// Bytes that cannot stand in an object name ('/', '%', controls, non-ASCII)
// are percent-encoded; a very long name is replaced by its SHA-256.
QByteArray NamedEventObjectName(const QString &EventName);
