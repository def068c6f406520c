#include "tiles/curve.h"

#include <algorithm>
#include <cmath>

namespace {

float length(cv::Point2f p)
{
    return std::sqrt(p.x * p.x + p.y * p.y);
}

// Per-coordinate products rounded to single precision, summed in single.
cv::Point2f weighted_sum(double wa, cv::Point2f a, double wb, cv::Point2f b)
{
    return cv::Point2f(static_cast<float>(wa * a.x) + static_cast<float>(wb * b.x),
                       static_cast<float>(wa * a.y) + static_cast<float>(wb * b.y));
}

Curve quarter_ellipse(cv::Point2f P, cv::Point2f Q, cv::Point2f K)
{
    const cv::Point2f dP = P - K;
    const cv::Point2f dQ = Q - K;
    float rx = dP.x;
    float ry = dQ.y;
    if (std::fabs(dP.x) < 0.0001f) {
        rx = dQ.x;
        ry = dP.y;
    }
    Curve curve;
    curve.reserve(51);
    // The angle is accumulated, so the last step stands at 89.99999999999991.
    for (double a = 0; a <= 90; a += 1.8) {
        const double r = a * 3.1415926535 / 180;
        curve.emplace_back(static_cast<float>(K.x + std::cos(r) * rx),
                           static_cast<float>(K.y + std::sin(r) * ry));
    }
    // Angle 0 lies on the horizontal through K; when P is above or below K
    // the list runs from Q to P.
    if (std::fabs(dP.y) >= 0.01f)
        std::reverse(curve.begin(), curve.end());
    return curve;
}

// Clamped uniform cubic basis over the knots (0, 0, 0, 0, 0.5, 1, 1, 1, 1).
void spline_basis(double x, double basis[5])
{
    if (x < 0.5) {
        const double s = 1 - 2 * x;
        basis[0] = s * s * s;
        basis[1] = 2 * x * (1 - x) * (2 - 3 * x) + 2 * x * s * s;
        basis[2] = 2 * x * x * (3 - 4 * x);
        basis[3] = 2 * x * x * x;
        basis[4] = 0;
    } else {
        const double u = 1 - x;
        const double s = 1 - 2 * x;
        basis[0] = 0;
        basis[1] = 2 * u * u * u;
        basis[2] = (8 * x - 2) * u * u;
        basis[3] = 2 * u * (3 * x * x - x + s * s);
        basis[4] = (2 * x - 1) * (2 * x - 1) * (2 * x - 1);
    }
}

Curve b_spline(const std::vector<cv::Point2f>& controls)
{
    Curve curve;
    curve.reserve(101);
    for (double t = 0; t <= 1.01; t += 0.01) {
        double basis[5];
        spline_basis(t, basis);
        float x = 0;
        float y = 0;
        for (int i = 0; i < 5; ++i) {
            x += static_cast<float>(controls[i].x * basis[i]);
            y += static_cast<float>(controls[i].y * basis[i]);
        }
        curve.emplace_back(x, y);
    }
    return curve;
}

} // namespace

std::vector<cv::Point2f> spline_control_points(cv::Point2f P, cv::Point2f Q, cv::Point2f K,
                                               cv::Point2f R)
{
    const bool p_on_corner = length(P - K) < 0.001f;
    const bool flat = std::fabs(P.y - Q.y) < 0.01f;
    const cv::Point2f X = p_on_corner ? Q : P; // the end away from the corner
    const cv::Point2f Y = p_on_corner ? P : Q; // the end on the corner

    const cv::Point2f m = weighted_sum(0.55, Y, 0.45, X);
    const float L = length(m - X);
    cv::Point2f n = X + (flat ? cv::Point2f(0, -L) : cv::Point2f(-L, 0));
    const cv::Point2f u = R - X;
    const cv::Point2f v = n - X;
    const float u_len = length(u);
    const float v_len = length(v);
    // Put n on the side of X where the reference point lies.
    if ((u.x / u_len) * (v.x / v_len) + (u.y / u_len) * (v.y / v_len) < 0)
        n = X + (flat ? cv::Point2f(0, L) : cv::Point2f(L, 0));
    const cv::Point2f k = m + (n - X);

    if (p_on_corner)
        return {P, m, k, n, Q};
    return {P, n, k, m, Q};
}

Curve connect_curve(cv::Point2f P, cv::Point2f Q, cv::Point2f K, cv::Point2f R)
{
    const bool p_on_corner = length(P - K) < 0.001f;
    const bool q_on_corner = length(Q - K) < 0.001f;
    if (p_on_corner && q_on_corner)
        return {K};
    if (p_on_corner || q_on_corner)
        return b_spline(spline_control_points(P, Q, K, R));
    return quarter_ellipse(P, Q, K);
}
