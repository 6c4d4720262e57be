#pragma once
// The properties of the window models.

// One property with its getter, a setter that ignores an equal value, and its notifier.
#define QM_PROP(T, name, init)                                                   \
    Q_PROPERTY(T name READ name WRITE set_##name NOTIFY name##_changed)          \
public:                                                                          \
    T name() const { return m_##name; }                                          \
    void set_##name(const T& value) {                                            \
        if (m_##name == value) return;                                           \
        m_##name = value;                                                        \
        Q_EMIT name##_changed();                                                 \
    }                                                                            \
    Q_SIGNAL void name##_changed();                                              \
                                                                                 \
private:                                                                         \
    T m_##name = init;
