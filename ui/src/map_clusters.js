// Groups of photos on the map. The service counts the photos of the visible
// box in cells of a fixed share of the view, and a cell of many is drawn as a
// circle sized by its count with the count written in it. In a dense case the
// cells' circles are wider than the cells, so neighbouring circles would cover
// each other and their counts; here the cells that would overlap on screen are
// gathered into one circle first.

// Pixels between the centres of two circles: two of the largest and a gap.
export const CLUSTER_SPACING = 56;

export function clusterRadius(count) {
    return Math.min(26, 7 + 4 * Math.log10(count));
}

// The points to draw at `scale` map units per pixel: every cell of many, in
// falling order of count, either starts a circle of its own or joins the
// nearest circle already started within the spacing, which keeps its place and
// adds the count. So no two circles are nearer than the spacing, the largest
// cells stay where they are, and no photo is lost from the counts. Circles come
// first, then single photos and videos in their order, to be drawn on top.
// The points given are not changed.
export function gatherClusters(points, scale, spacing = CLUSTER_SPACING) {
    const reach = spacing * scale;
    const cells = points.filter((point) => point.kind === 'cluster').sort((a, b) => b.count - a.count);
    const others = points.filter((point) => point.kind !== 'cluster');
    if (!(reach > 0) || !Number.isFinite(reach)) return [...cells.map((cell) => ({ ...cell })), ...others];
    const gathered = [];
    const grid = new Map();
    const square = (x, y) => `${Math.floor(x / reach)},${Math.floor(y / reach)}`;
    for (const cell of cells) {
        const column = Math.floor(cell.x / reach);
        const row = Math.floor(cell.y / reach);
        let home = null;
        let nearest = reach * reach;
        for (let dx = -1; dx <= 1; dx++) {
            for (let dy = -1; dy <= 1; dy++) {
                for (const circle of grid.get(`${column + dx},${row + dy}`) || []) {
                    const distance = (circle.x - cell.x) ** 2 + (circle.y - cell.y) ** 2;
                    if (distance < nearest) {
                        nearest = distance;
                        home = circle;
                    }
                }
            }
        }
        if (home) {
            home.count += cell.count;
            continue;
        }
        const circle = { ...cell };
        gathered.push(circle);
        const key = square(cell.x, cell.y);
        if (grid.has(key)) grid.get(key).push(circle);
        else grid.set(key, [circle]);
    }
    return [...gathered, ...others];
}
