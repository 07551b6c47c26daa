/*
 * Finds the sRGB colour for a hue, chroma and tone, and measures those three for a given colour.
 * solveHct answers greys directly, then lets findResultByJ look for a colour with the full chroma.
 * If that returns 0, the request lies outside sRGB, and bisectToLimit searches the surface of the
 * RGB cube for the same hue and luminance instead. Hct keeps what it measures on the resulting
 * colour, not what was asked for. Between these steps colours are linear RGB with channels 0..100,
 * and hues are in radians.
 */
#include "utils/color/Hct.h"

#include "utils/color/Cam16.h"
#include "utils/color/ColorMath.h"

#include <algorithm>
#include <cmath>

namespace MaterialColor {

namespace {

// Linear RGB to the CAM16 cone responses scaled by the standard conditions' discount
// (rgbD · fl / 100), and back; and the luminance row of linear RGB to XYZ.
constexpr Mat3 kScaledDiscountFromLinrgb = {{
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
}};
// The inverse of the matrix above. Both have the standard viewing conditions baked in, so they
// must change together, and with those conditions.
constexpr Mat3 kLinrgbFromScaledDiscount = {{
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
}};
// The weights add up to 1, so white (100, 100, 100) has luminance 100.
constexpr Vec3 kYFromLinrgb = {0.2126, 0.7152, 0.0722};

// Linear values at which an sRGB channel rounds to the next integer: the midpoints
// i + 0.5 (i = 0..254) linearized.
constexpr double kCriticalPlanes[255] = {
    0.015176349177441876, 0.045529047532325624, 0.075881745887209376, 0.10623444424209313, 0.13658714259697685,
    0.16693984095186062,  0.19729253930674434,  0.22764523766162811,  0.25799793601651189, 0.28835063437139563,
    0.31883009044305322,  0.35092593495812302,  0.38483149330964261,  0.42057480301049466, 0.45818327405283799,
    0.49768372502740232,  0.53910241598063813,  0.58246507840408979,  0.62779694269141073, 0.67512276334986232,
    0.72446684221289215,  0.77585304986678605,  0.82930484547623295,  0.88484529516984978, 0.94249708912660901,
    1.0022825574869039,   1.0642236851973577,   1.1283421258858297,   1.1946592148522128,  1.2631959812511864,
    1.3339731595349034,   1.4070112002164470,   1.4823302800086415,   1.5599503113873272,  1.6398909516233677,
    1.7221716113234105,   1.8068114625156377,   1.8938294463134073,   1.9832442801866852,  2.0750744648685511,
    2.1693382909216234,   2.2660538449872063,   2.3652390157379499,   2.4669114995532007,  2.5710888059345764,
    2.6777882626779785,   2.7870270208169257,   2.8988220593509970,   3.0131901897720907,  3.1301480604002863,
    3.2497121605402226,   3.3718988244681087,   3.4967242352587946,   3.6242044284616388,  3.7543552956333111,
    3.8871925877351581,   4.0227319184021848,   4.1609887670902888,   4.3019784821079412,  4.4457162835380917,
    4.5922172660557461,   4.7414964016462822,   4.8935685422292980,   5.0484484221924877,  5.2061506608397199,
    5.3666897647573375,   5.5300801301023865,   5.6963360448162943,   5.8654716907673539,  6.0375011458250816,
    6.2124383858694747,   6.3902972867379244,   6.5710916261124606,   6.7548350853498045,  6.9415412512566110,
    7.1312236178121431,   7.3238955878405427,   7.5195704746346665,   7.7182615035334345,  7.9199818134545037,
    8.1247444583840416,   8.3325624088251651,   8.5434485532067033,   8.7574156992536825,  8.9744765753210629,
    9.1946438316919767,   9.4179300418418386,   9.6443477036695029,   9.8739092406966940,  10.106627003236781,
    10.342513269534024,   10.581580246874269,   10.823840072668100,   11.069304815507364,  11.317986476196008,
    11.569896988756009,   11.825048221409341,   12.083451977536606,   12.345119996613247,  12.610063955123938,
    12.878295467455942,   13.149826086772048,   13.424667305863720,   13.702830557985108,  13.984327217668513,
    14.269168601521828,   14.557365969008560,   14.848930523210871,   15.143873411576273,  15.442205726648320,
    15.743938506781891,   16.049082736843371,   16.357649348896341,   16.669649222873041,  16.985093187232053,
    17.303992019602688,   17.626356447416249,   17.952197148524760,   18.281524751807332,  18.614349837764564,
    18.950682939101380,   19.290534541298456,   19.633915083172692,   19.980834957426890,  20.331304511189067,
    20.685334046541502,   21.042933821039977,   21.404114048223256,   21.768884898113221,  22.137256497705877,
    22.509238931453279,   22.884842241736916,   23.264076429332462,   23.646951453866301,  24.033477234264016,
    24.423663649190829,   24.817520537484558,   25.215057698580889,   25.616284892931379,  26.021211842414342,
    26.429848230738664,   26.842203703840827,   27.258287870275353,   27.678110301598522,  28.101680532745970,
    28.529008062403893,   28.960102353374221,   29.394972832933959,   29.833628893188450,  30.276079891419332,
    30.722335150426627,   31.172403958865512,   31.626295571577849,   32.084019209918367,  32.545584062075918,
    33.010999283389665,   33.480273996660301,   33.953417292456834,   34.430438229418264,  34.911345834551085,
    35.396149103522070,   35.884857000946710,   36.377478460673487,   36.874022386063821,  37.374497650267891,
    37.878913096496589,   38.387277538289261,   38.899599759777850,   39.415888515946968,  39.936152532890539,
    40.460400508064545,   40.988641110536292,   41.520882981230194,   42.057134733170159,  42.597404951718396,
    43.141702194811224,   43.690034993191297,   44.242411850636969,   44.798841244188324,  45.359331624370171,
    45.923891415412093,   46.492529015465522,   47.065252796817916,   47.642071106104090,  48.222992264514680,
    48.808024568002054,   49.397176287483298,   49.990455669040799,   50.587870934119984,  51.189430279724725,
    51.795141878610139,   52.405013879472882,   53.019054407139201,   53.637271562750364,  54.259673423945976,
    54.886268045044929,   55.517063457223934,   56.152067668694237,   56.791288664875736,  57.434734408569163,
    58.082412840126210,   58.734331877617365,   59.390499416998068,   60.050923332272511,  60.715611475655585,
    61.384571677733113,   62.057811747619894,   62.735339473115900,   63.417162620860914,  64.103288936486919,
    64.793726144769209,   65.488481949775291,   66.187564035012244,   66.890980063572584,  67.598737678278084,
    68.310844501822217,   69.027308136910932,   69.748136166401636,   70.473336153441068,  71.202915641601038,
    71.936882155013123,   72.675243198501718,   73.418006257715419,   74.165178799257333,  74.916768270813606,
    75.672782101280717,   76.433227700891464,   77.198112461339306,   77.967443755901670,  78.741228939561736,
    79.519475349129038,   80.302190303358685,   81.089381103069343,   81.881055031259990,  82.677219353225411,
    83.477881316670604,   84.283048151823721,   85.092727071548083,   85.906925271453019,  86.725649930003428,
    87.548908208628191,   88.376707251827696,   89.209054187280103,   90.045956125946546,  90.887420162175175,
    91.733453373804380,   92.584062822264912,   93.439255552680663,   94.299038593969016,  95.163418958939687,
    96.032403644392744,   96.905999631215906,   97.784213884480437,   98.667053353536602,  99.554524972107757,
};

// Marks a missing corner. A real one has all channels in 0..100, so testing the first channel for
// a negative value is enough.
constexpr Vec3 kNoVertex = {-1.0, -1.0, -1.0};

// fmod keeps the sign of its first argument, so four full turns are added first to make
// differences of hues positive: -π/2 becomes 7.5π and then 1.5π.
double sanitizeRadians(double angle) { return std::fmod(angle + kPi * 8.0, kPi * 2.0); }

// The sign is taken off and put back because pow with a fractional exponent gives NaN for negative
// input. The result stays within -400..400.
double chromaticAdaptation(double component) {
    const double af = std::pow(std::abs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

// Solves the formula above for af and then undoes the power. An input beyond 400 would make the
// quotient negative; max turns that into 0 instead of letting pow return NaN.
double inverseChromaticAdaptation(double adapted) {
    const double adaptedAbs = std::abs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// CAM16 hue of a linear RGB colour, in radians.
double hueOf(const Vec3 &linrgb) {
    const Vec3 scaled = matrixMultiply(linrgb, kScaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaled[0]);
    const double gA = chromaticAdaptation(scaled[1]);
    const double bA = chromaticAdaptation(scaled[2]);
    // The opponent axes of CAM16: a runs from green to red, b from blue to yellow. Their angle is
    // the hue.
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    // The result lies in -π..π, so two hues can't be compared directly across the seam;
    // areInCyclicOrder does it by their differences.
    return std::atan2(b, a);
}

// Whether going counter-clockwise from a, b comes before c.
bool areInCyclicOrder(double a, double b, double c) { return sanitizeRadians(b - a) < sanitizeRadians(c - a); }

// The t for which lerp(source, target, t) == mid.
double intercept(double source, double mid, double target) { return (mid - source) / (target - source); }

Vec3 lerpPoint(const Vec3 &source, double t, const Vec3 &target) {
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

// Where segment source→target crosses the plane "axis == coordinate".
Vec3 setCoordinate(const Vec3 &source, double coordinate, const Vec3 &target, int axis) {
    // The two points must differ on this axis, or intercept divides by zero. bisectToLimit skips
    // the axes where they are equal.
    return lerpPoint(source, intercept(source[axis], coordinate, target[axis]), target);
}

bool isBounded(double x) { return 0.0 <= x && x <= 100.0; }

// The n-th (0..11) candidate corner of the polygon where the plane of luminance y cuts the
// linear RGB cube: two channels at 0 or 100, the third solved for y. kNoVertex when that
// channel falls outside the cube.
Vec3 nthVertex(double y, int n) {
    const double kR = kYFromLinrgb[0];
    const double kG = kYFromLinrgb[1];
    const double kB = kYFromLinrgb[2];
    // Within each group of four, n runs through (0, 0), (0, 100), (100, 0) and (100, 100) for the
    // two fixed channels. The groups solve red, green and blue in turn. For y = 50, n = 0 needs
    // red at about 235 and gives no corner, while n = 4 needs green at about 69.9 and gives (0,
    // 69.9, 0).
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double g = coordA;
        const double b = coordB;
        const double r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? Vec3{r, g, b} : kNoVertex;
    }
    if (n < 8) {
        const double b = coordA;
        const double r = coordB;
        const double g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? Vec3{r, g, b} : kNoVertex;
    }
    const double r = coordA;
    const double g = coordB;
    const double b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? Vec3{r, g, b} : kNoVertex;
}

// An arc of hues as well as an edge: going counter-clockwise from left to right passes the target
// hue.
struct Segment {
    Vec3 left;
    Vec3 right;
};

// The edge of that polygon whose hue range holds the target hue.
Segment bisectToSegment(double y, double targetHue) {
    Vec3 left = kNoVertex;
    Vec3 right = kNoVertex;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    // With a single corner found, left and right coincide and the arc between them counts as
    // empty, so areInCyclicOrder would reject each further corner. This flag lets the second one
    // through to make the first cut.
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const Vec3 mid = nthVertex(y, n);
        if (mid[0] < 0.0) continue;
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = mid;
            right = mid;
            leftHue = midHue;
            rightHue = midHue;
            initialized = true;
            continue;
        }
        // Corners outside the current arc can't narrow it and are passed over.
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            // In degrees, with target 100 and a first corner at 20: a corner at 60 becomes left,
            // which leaves the arc from 60 round to 20. A corner at 140 lies in that arc with the
            // target before it, so it becomes right, and the arc is 60 to 140.
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

Vec3 midpoint(const Vec3 &a, const Vec3 &b) { return {(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0, (a[2] + b[2]) / 2.0}; }

// Plane i stands at channel value i + 0.5, with x on the 0..255 scale. For x = 100.2 this gives
// plane 99, at 99.5. For x = 0 it gives -1, which is no index into the table.
int criticalPlaneBelow(double x) { return int(std::floor(x - 0.5)); }
// For x = 100.2 this gives plane 100, at 100.5. For x = 255 it gives 255, one past the table.
int criticalPlaneAbove(double x) { return int(std::ceil(x - 0.5)); }

// The colour of luminance y and the target hue on the surface of the cube: the edge is
// narrowed along each axis by bisecting over the planes where a channel changes its
// rounded value.
Vec3 bisectToLimit(double y, double targetHue) {
    Segment segment = bisectToSegment(y, targetHue);
    Vec3 left = segment.left;
    double leftHue = hueOf(left);
    Vec3 right = segment.right;
    for (int axis = 0; axis < 3; ++axis) {
        // Nothing to narrow on this axis, and setCoordinate would divide by zero.
        if (left[axis] == right[axis]) continue;
        int lPlane = -1;
        int rPlane = 255;
        // Each end takes the plane on its outer side, so the two planes enclose the edge whichever
        // way the channel runs.
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        // The planes are at most 256 apart, from -1 to 255, and eight halvings bring that down to
        // 1.
        for (int i = 0; i < 8; ++i) {
            // Between neighbouring planes the channel rounds to one and the same value. While they
            // are further apart, mPlane lies strictly between them, so -1 and 255 never reach the
            // table.
            if (std::abs(rPlane - lPlane) <= 1) break;
            const int mPlane = int(std::floor((lPlane + rPlane) / 2.0));
            // All three channels move along the edge together. Both ends have luminance y, so each
            // point between them has it too.
            const Vec3 mid = setCoordinate(left, kCriticalPlanes[mPlane], right, axis);
            const double midHue = hueOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    // What is left of the edge rounds to nearly one colour; its middle keeps clear of the planes
    // at either end.
    return midpoint(left, right);
}

// Newton's method on CAM16 lightness J until the colour of the requested hue and chroma
// has luminance y. 0 when that colour lies outside sRGB.
quint32 findResultByJ(double hueRadians, double chroma, double y) {
    const ViewingConditions &vc = ViewingConditions::standard();
    // A starting guess that follows J growing roughly with the square root of luminance: y = 25
    // starts at 55.
    double j = std::sqrt(y) * 11.0;
    const double tInnerCoeff = 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    // The first four rounds may correct j; the fifth takes what it has.
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        // Without the test for 0, j = 0 would divide by zero.
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        // The achromatic response that belongs to this J. Together with t it fixes the colour's
        // cone responses.
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        // Gives the distance from grey that corresponds to t at this hue; the cosine and sine then
        // split it into the opponent values a and b.
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled = {inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                             inverseChromaticAdaptation(bA)};
        const Vec3 linrgb = matrixMultiply(scaled, kLinrgbFromScaledDiscount);
        // A negative channel ends the search at once. 0 serves as the failure mark that solveHct
        // tests for.
        if (linrgb[0] < 0.0 || linrgb[1] < 0.0 || linrgb[2] < 0.0) return 0;
        const double fnj = kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        // Also keeps the correction below from dividing by zero.
        if (fnj <= 0.0) return 0;
        if (round == 4 || std::abs(fnj - y) < 0.002) {
            // The upper bound is tested only on the final colour, since an early j may overshoot
            // and still come back. The extra 0.01 allows for rounding.
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01) return 0;
            return argbFromLinrgb(linrgb);
        }
        // fn(j) grows roughly with j², so 2·fn(j)/j stands in for its derivative.
        j = j - (fnj - y) * j / (2.0 * fnj);
    }
    // Not reached, as round 4 returns on each path.
    return 0;
}

} // namespace

quint32 solveHct(double hueDegrees, double chroma, double tone) {
    // Greys, and tones next to black or white, leave no room for a hue, so the tone alone decides.
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) return argbFromLstar(tone);
    hueDegrees = sanitizeDegrees(hueDegrees);
    const double hueRadians = hueDegrees / 180.0 * kPi;
    // Luminance is fixed here by the tone alone, and both searches hold on to it. A chroma that
    // doesn't fit is therefore given up before tone or hue.
    const double y = yFromLstar(tone);
    const quint32 exact = findResultByJ(hueRadians, chroma, y);
    if (exact != 0) return exact;
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

// Measures the finished 8-bit colour. After Hct::from, hue, chroma and tone can thus differ a
// little from the request through rounding, and chroma by a lot when the gamut cut it.
Hct::Hct(quint32 argb) : m_argb(argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    m_hue = cam.hue;
    m_chroma = cam.chroma;
    m_tone = lstarFromArgb(argb);
}

Hct Hct::fromArgb(quint32 argb) { return Hct(argb); }

Hct Hct::from(double hue, double chroma, double tone) { return Hct(solveHct(hue, chroma, tone)); }

} // namespace MaterialColor
