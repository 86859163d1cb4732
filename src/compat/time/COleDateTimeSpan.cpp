#include "compat/time/COleDateTimeSpan.h"

#include <cmath>

namespace {

// The part-day of a span rounded to whole seconds, 0..86400 (86400 when the part-day rounds
// up to a whole day), with the span's sign. All three getters read this one figure, so
// that they always agree with each other (0:59:59.7 reads as 1:00:00, never as 1:59:59)
// and a negative span reads as the negation of the same positive one.
long long RoundedPartDaySeconds(double span) {
  if (!std::isfinite(span)) return 0;
  double whole;
  double part = std::modf(std::fabs(span), &whole);
  long long seconds = static_cast<long long>(std::floor(part * 86400.0 + 0.5));
  return span < 0 ? -seconds : seconds;
}

bool SpanInRange(double span) { return span >= -COleDateTimeSpan::c_maxSpan && span <= COleDateTimeSpan::c_maxSpan; }

}  // namespace

COleDateTimeSpan& COleDateTimeSpan::operator=(double span) {
  m_span = span;
  m_status = valid;
  return *this;
}

void COleDateTimeSpan::SetDateTimeSpan(long days, int hours, int minutes, int seconds) {
  // Summed in this order so the double comes out as it always has.
  m_span = minutes / 1440.0 + (days + hours / 24.0) + seconds / 86400.0;
  m_status = valid;
}

COleDateTimeSpan COleDateTimeSpan::operator+(const COleDateTimeSpan& other) const {
  COleDateTimeSpan result;
  if (m_status == null || other.m_status == null) {
    result.m_status = null;
    return result;
  }
  if (m_status == invalid || other.m_status == invalid) {
    result.m_status = invalid;
    return result;
  }
  result.m_span = m_span + other.m_span;
  result.CheckRange();
  return result;
}

COleDateTimeSpan COleDateTimeSpan::operator-(const COleDateTimeSpan& other) const {
  COleDateTimeSpan result;
  if (m_status == null || other.m_status == null) {
    result.m_status = null;
    return result;
  }
  if (m_status == invalid || other.m_status == invalid) {
    result.m_status = invalid;
    return result;
  }
  result.m_span = m_span - other.m_span;
  result.CheckRange();
  return result;
}

BOOL COleDateTimeSpan::CheckRange() {
  if (!SpanInRange(m_span)) m_status = invalid;
  return m_status == valid;
}

LONG COleDateTimeSpan::GetHours() const {
  long long s = RoundedPartDaySeconds(m_span);
  return static_cast<LONG>((s / 3600) % 24);
}

LONG COleDateTimeSpan::GetMinutes() const {
  long long s = RoundedPartDaySeconds(m_span);
  return static_cast<LONG>((s / 60) % 60);
}

LONG COleDateTimeSpan::GetSeconds() const {
  long long s = RoundedPartDaySeconds(m_span);
  return static_cast<LONG>(s % 60);
}
