// Groups of points on the map. The service counts the photos of the visible
// box in cells of a fixed share of the view, and a cell of many is drawn as a
// circle sized by its count with the count written in it. In a dense case the
// cells' circles are wider than the cells, so neighbouring circles would cover
// each other and their counts; here the cells that would overlap on screen are
// gathered into one circle first. Videos come one by one with their container
// positions, and a case may hold many thousands of them: those that would
// cover each other are gathered the same way into circles of their own.

// Pixels between the centres of two circles: two of the largest and a gap.
export const CLUSTER_SPACING = 56;

export function clusterRadius(count) {
    return Math.min(26, 7 + 4 * Math.log10(count));
}

// Every item, in the order given, either starts a group of its own or joins
// the nearest group already started within `reach`, which keeps its place and
// adds the item's count. So no two groups are nearer than the reach.
function gather(items, reach, countOf) {
    const groups = [];
    const grid = new Map();
    // A number per square of the grid: columns and rows stay far inside
    // ±100,000 at every zoom the map allows.
    const square = (column, row) => (column + 100000) * 1000000 + (row + 100000);
    for (const item of items) {
        const column = Math.floor(item.x / reach);
        const row = Math.floor(item.y / reach);
        let home = null;
        let nearest = reach * reach;
        for (let dx = -1; dx <= 1; dx++) {
            for (let dy = -1; dy <= 1; dy++) {
                for (const group of grid.get(square(column + dx, row + dy)) || []) {
                    const distance = (group.seed.x - item.x) ** 2 + (group.seed.y - item.y) ** 2;
                    if (distance < nearest) {
                        nearest = distance;
                        home = group;
                    }
                }
            }
        }
        if (home) {
            home.count += countOf(item);
            continue;
        }
        const group = { seed: item, count: countOf(item) };
        groups.push(group);
        const key = square(column, row);
        if (grid.has(key)) grid.get(key).push(group);
        else grid.set(key, [group]);
    }
    return groups;
}

// The points to draw at `scale` map units per pixel. Every photo cell of many
// ("cluster"), in falling order of count, starts a circle or joins the
// nearest one within the spacing, so the largest cells stay where they are and
// no photo is lost from the counts. Videos are gathered among themselves in
// their order: a video alone stays as it is, a group of them becomes a
// "video-cluster" at its first video's place. Circles come first, then single
// photos and videos in their order, to be drawn on top. The points given are
// not changed.
export function gatherClusters(points, scale, spacing = CLUSTER_SPACING) {
    const reach = spacing * scale;
    const cells = points.filter((point) => point.kind === 'cluster').sort((a, b) => b.count - a.count);
    const videos = points.filter((point) => point.kind === 'video');
    const singles = points.filter((point) => point.kind !== 'cluster');
    if (!(reach > 0) || !Number.isFinite(reach)) return [...cells.map((cell) => ({ ...cell })), ...singles];
    const circles = gather(cells, reach, (cell) => cell.count).map((group) => ({ ...group.seed, count: group.count }));
    const videoGroups = gather(videos, reach, () => 1);
    const videoCircles = videoGroups.filter((group) => group.count > 1).map((group) => ({
        kind: 'video-cluster', count: group.count, x: group.seed.x, y: group.seed.y,
        gps_lat: group.seed.gps_lat, gps_lon: group.seed.gps_lon,
    }));
    const alone = new Set(videoGroups.filter((group) => group.count === 1).map((group) => group.seed));
    return [...circles, ...videoCircles, ...singles.filter((point) => point.kind !== 'video' || alone.has(point))];
}
