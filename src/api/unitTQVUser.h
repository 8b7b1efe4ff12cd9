#pragma once

#include "TObject.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// The record of one enrolled user: the badge and the accounts it is assigned
// to. Its text form, lines of key=value each ended by CR LF, travels with
// every user command and is what the server stores. A TObject, so that the
// window's user list cache can own the records it lists.
class TQVUser : public TObject
{
public:
    // An empty text gives an empty record with bit count 0. Nothing is
    // rejected: missing keys read as empty, unknown lines are ignored.
    explicit TQVUser(const QString &text = QString());
    TQVUser(const TQVUser &other);
    TQVUser(TQVUser &&other) noexcept;
    TQVUser &operator=(const TQVUser &other);
    TQVUser &operator=(TQVUser &&other) noexcept;
    // Overwrites both passwords with zeros.
    ~TQVUser() override;

    // The record text. Fills the product user name from domain and account
    // first when it is empty and both of those are set.
    QString GetQVUserInfo();

    // The only way to replace a password: the old bytes are zeroed first.
    void SetNTPassword(const QByteArray &password);
    void SetNDSPassword(const QByteArray &password);
    // Copies, so that the record's own buffers are never shared and can be
    // wiped for real.
    QByteArray NTPassword() const { return QByteArray(f_NTPassword.constData(), f_NTPassword.size()); }
    QByteArray NDSPassword() const { return QByteArray(f_NDSPassword.constData(), f_NDSPassword.size()); }

    const QString &NTName() const { return f_NTName; }
    void SetNTName(const QString &value) { f_NTName = value; }
    const QString &NTDomain() const { return f_NTDomain; }
    void SetNTDomain(const QString &value) { f_NTDomain = value; }
    const QString &BadgeID() const { return f_BadgeID; }
    void SetBadgeID(const QString &value) { f_BadgeID = value; }
    const QString &NDSName() const { return f_NDSName; }
    void SetNDSName(const QString &value) { f_NDSName = value; }
    const QString &NDSTree() const { return f_NDSTree; }
    void SetNDSTree(const QString &value) { f_NDSTree = value; }
    const QString &QVName() const { return f_QVName; }
    void SetQVName(const QString &value) { f_QVName = value; }
    const QString &TapTypeInfo() const { return f_TapTypeInfo; }
    void SetTapTypeInfo(const QString &value) { f_TapTypeInfo = value; }
    int32_t BitCount() const { return f_BitCount; }
    void SetBitCount(int32_t value) { f_BitCount = value; }
    const QString &QVID() const { return f_QVID; }
    void SetQVID(const QString &value) { f_QVID = value; }
    const QString &PinTime() const { return f_PinTime; }
    void SetPinTime(const QString &value) { f_PinTime = value; }
    const QString &PinData() const { return f_PinData; }
    void SetPinData(const QString &value) { f_PinData = value; }
    const QString &SID() const { return f_SID; }
    void SetSID(const QString &value) { f_SID = value; }

private:
    void WipePasswords();

    QString f_NTName;
    QString f_NTDomain;
    QString f_BadgeID;
    QString f_NDSName;
    QByteArray f_NTPassword;
    QString f_NDSTree;
    QString f_QVName;
    QByteArray f_NDSPassword;
    QString f_TapTypeInfo;
    int32_t f_BitCount = 0;
    QString f_QVID;
    QString f_PinTime;
    QString f_PinData;
    QString f_SID;
};
