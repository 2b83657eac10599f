#pragma once
// The part of DAHDI's user-space interface that OpenR2 1.3.3 uses: ioctl request numbers, the structures they
// carry and their flag values. Defined here, not taken from DAHDI's headers (Debian ships those only inside
// the kernel-module sources); a test checks every number against the requests compiled into libopenr2.a.
#include <sys/ioctl.h>

#include <cstdint>

namespace kelthar::card::dahdi {

// struct dahdi_params
struct Params {
    int channo;
    int spanno;
    int chanpos;
    int sigtype;
    int sigcap;
    int rxisoffhook;
    int rxbits;
    int txbits;
    int txhooksig;
    int rxhooksig;
    int curlaw;
    int idlebits;
    char name[40];
    int prewinktime;
    int preflashtime;
    int winktime;
    int flashtime;
    int starttime;
    int rxwinktime;
    int rxflashtime;
    int debouncetime;
    int pulsebreaktime;
    int pulsemaketime;
    int pulseaftertime;
    std::uint32_t chan_alarms;
};

// struct dahdi_bufferinfo
struct BufferInfo {
    int txbufpolicy;
    int rxbufpolicy;
    int numbufs;
    int bufsize;
    int readbufs;
    int writebufs;
};

// struct dahdi_gains
struct Gains {
    int chan;
    unsigned char rxgain[256];
    unsigned char txgain[256];
};

inline constexpr unsigned kCode = 0xDA;

inline constexpr unsigned long kFlush = _IOW(kCode, 3, int);
inline constexpr unsigned long kGetParams = _IOWR(kCode, 5, Params);
inline constexpr unsigned long kGetEvent = _IOR(kCode, 8, int);
inline constexpr unsigned long kIoMux = _IOWR(kCode, 9, int);
inline constexpr unsigned long kSetGains = _IOW(kCode, 16, Gains);
inline constexpr unsigned long kGetBufInfo = _IOR(kCode, 27, BufferInfo);
inline constexpr unsigned long kSetBufInfo = _IOW(kCode, 27, BufferInfo);
inline constexpr unsigned long kEchoCancel = _IOW(kCode, 33, int);
inline constexpr unsigned long kChanNo = _IOR(kCode, 34, int);
inline constexpr unsigned long kSpecify = _IOW(kCode, 38, int);
inline constexpr unsigned long kSetLaw = _IOW(kCode, 39, int);
inline constexpr unsigned long kGetRxBits = _IOR(kCode, 43, int);
inline constexpr unsigned long kSetTxBits = _IOW(kCode, 43, int);

inline constexpr int kSigCas = 1 << 15;
inline constexpr int kLawAlaw = 2;

inline constexpr int kFlushRead = 1;
inline constexpr int kFlushWrite = 2;
inline constexpr int kFlushEvent = 4;

inline constexpr int kIoMuxRead = 1;
inline constexpr int kIoMuxWrite = 2;
inline constexpr int kIoMuxWriteEmpty = 4;
inline constexpr int kIoMuxSigEvent = 8;
inline constexpr int kIoMuxNoWait = 0x100;

inline constexpr int kEventNone = 0;
inline constexpr int kEventAlarm = 4;
inline constexpr int kEventNoAlarm = 5;
inline constexpr int kEventBitsChanged = 13;

// errno of a read or write refused while an event waits on the channel (OpenR2 then fetches the event).
inline constexpr int kErrLast = 500;

}  // namespace kelthar::card::dahdi
